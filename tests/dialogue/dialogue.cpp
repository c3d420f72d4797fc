// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "dialogue.h"

#include "support/trace_test.h"

#include "zintra.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zintra::test {

namespace {

// The id that `unprivileged_file_access` takes; seeing it reported back is the proof that the
// change took.
constexpr int NOBODY = 65534;

}  // namespace

int mail_request::send() const
{
    // `c_str()` is never null, so a test that wants a null server has to call `send_email` itself;
    // an empty `server` arrives as "".
    return send_email(server.c_str(), from, to, subject, body, body_file, attachments, run_async);
}

// Only an absent value becomes null: an empty string that is present gives a pointer to "". The
// pointer borrows from `value`, which must outlive the call it is passed to.
const char* pointer(const text& value) { return value ? value->c_str() : nullptr; }

// A UDP socket learns the address without a packet sent.
std::string address_literal_toward(const std::string& address)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(25);
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // Each step runs only if the one before it succeeded, so `local` is read further down only
    // once getsockname has filled it.
    const bool found = probe >= 0 &&
                       connect(probe, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    // Closed before the check that can throw, so that a failure leaves no descriptor open.
    if (probe >= 0) close(probe);
    char text[INET_ADDRSTRLEN] = {};
    if (!found || inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr)
        throw std::runtime_error("no local address toward " + address);
    return "[" + std::string(text) + "]";
}

std::string local_host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return address_literal_toward("127.0.0.1");  // where every peer of the tests listens
    return name;
}

// setfsuid reports the id it replaces, so asking twice tells whether the first call took.
unprivileged_file_access::unprivileged_file_access()
    : previous_(setfsuid(NOBODY)), active_(setfsuid(NOBODY) == NOBODY)
{
}

// Where the change was refused, `previous_` is the id still in force, so this alters nothing.
unprivileged_file_access::~unprivileged_file_access() { setfsuid(static_cast<uid_t>(previous_)); }

expected_trace& expected_trace::line(std::string text)
{
    lines_.push_back(std::move(text));
    return *this;
}

expected_trace& expected_trace::connection(const std::string& address, std::string_view greeting)
{
    return line("Resolving " + address + "...")
        .line("Creating socket...")
        .line("Connecting to " + address + " on port 25...")
        .line("Connected, waiting for welcome message from server...")
        .line("Received " + std::string(greeting));
}

// One command takes three lines: the step, the wait and the reply. DATA, for instance, gives
// "Sending DATA", "Getting response from mail server..." and "Received " with `reply`.
expected_trace& expected_trace::exchange(std::string step_line, std::string_view reply)
{
    return line(std::move(step_line))
        .line("Getting response from mail server...")
        .line("Received " + std::string(reply));
}

expected_trace& expected_trace::helo(std::string_view reply)
{
    // The name is looked up while the expectation is built, so build it on a thread that sees the
    // same host name as the job.
    return line("Getting local hostname...").exchange("Sending HELO " + local_host_name(), reply);
}

expected_trace& expected_trace::mail_from(std::string_view address, std::string_view reply)
{
    return exchange("Sending MAIL FROM:<" + std::string(address) + ">", reply);
}

expected_trace& expected_trace::rcpt_to(std::string_view address, std::string_view reply)
{
    return exchange("Sending RCPT TO:<" + std::string(address) + ">", reply);
}

expected_trace& expected_trace::data(std::string_view reply)
{
    return exchange("Sending DATA", reply);
}

expected_trace& expected_trace::headers(bool multipart)
{
    return line("Building from header")
        .line("Building to header")
        .line("Building subject header")
        .line("Building other headers")
        .line(multipart ? "Attachments" : "No attachments")
        .line("Sending headers");
}

expected_trace& expected_trace::end_of_data(std::string_view reply)
{
    return exchange("Sending end-of-message marker", reply);
}

// Continues where `greeted()` stops: the two chained make the whole trace of a successful text
// job.
expected_trace& expected_trace::text_delivery(std::string_view from, std::string_view to)
{
    return mail_from(from)
        .rcpt_to(to)
        .data()
        .headers(false)
        .line("Sending body")
        .end_of_data()
        .line("Saying goodbye");
}

std::string expected_trace::text() const
{
    std::string text;
    for (const std::string& each : lines_) text.append(each).append("\n");
    return text;
}

expected_trace greeted(const std::string& address)
{
    expected_trace trace;
    trace.connection(address).helo();
    // The chained calls return references to `trace`; returning the variable itself hands the
    // lines over without copying them.
    return trace;
}

std::string default_message()
{
    // These literals repeat the defaults of `mail_request`, so a change to its subject or body
    // must be made here too.
    return header_block(SENDER, RECIPIENT, "Greetings", false) + "Hello\r\n\r\n";
}

std::string commands_through(command last, std::string_view from, std::string_view to)
{
    std::string commands = "HELO " + local_host_name() + "\r\n";
    // The comparisons rely on `command` listing its values in the order they are sent: `rcpt_to`
    // gives HELO, MAIL FROM and RCPT TO, but no DATA.
    if (last >= command::mail_from) commands += "MAIL FROM:<" + std::string(from) + ">\r\n";
    if (last >= command::rcpt_to) commands += "RCPT TO:<" + std::string(to) + ">\r\n";
    if (last >= command::data) commands += "DATA\r\n";
    return commands;
}

std::string commands_through_data(std::string_view from, std::string_view to)
{
    return commands_through(command::data, from, to);
}

std::string whole_transcript(std::string_view content, std::string_view from, std::string_view to)
{
    // The line break before the dot is added here, so `content` must not bring it: the default
    // message ends "Hello\r\n\r\n" and is followed by "\r\n.\r\n".
    return commands_through_data(from, to) + std::string(content) + "\r\n.\r\nQUIT\r\n";
}

file_not_held body_file_not_held(const std::string& address)
{
    return {SEND_FILE_FAILED, greeted(address).text(), "HELO " + local_host_name() + "\r\n"};
}

file_not_held attachment_not_held(const std::string& address)
{
    expected_trace trace = greeted(address);
    trace.mail_from(SENDER).rcpt_to(RECIPIENT).data().headers(true);
    trace.line("Sending body").line("Not enough memory for attachments");
    // The transcript stops after the body, with neither the end marker nor QUIT, which is why
    // `whole_transcript()` does not serve here.
    return {SEND_NO_MEMORY, trace.text(),
            commands_through_data() + header_block(SENDER, RECIPIENT, "Greetings", true) +
                "Hello\r\n\r\n"};
}

}  // namespace zintra::test

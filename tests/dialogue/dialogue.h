// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the dialogue tests share: the send_email call they make, the trace they expect line
// by line, and the bytes they expect the server to receive.
#pragma once

#include "support/message_format.h"
#include "support/scripted_peer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zintra::test {

inline constexpr const char* SENDER = "sender@example.org";
inline constexpr const char* RECIPIENT = "recipient@example.org";

// A text argument of send_email, absent where the call passes a null pointer.
using text = std::optional<std::string>;
const char* pointer(const text& value);

// The trace's last line when the server ends the connection where a reply belongs.
inline constexpr const char* CLOSED_BY_SERVER = "recv_to_char() connection closed by server";

// One call of send_email; a test sets the fields that matter to it.
struct mail_request {
    std::string server;
    const char* from = SENDER;
    const char* to = RECIPIENT;
    const char* subject = "Greetings";
    const char* body = "Hello";
    const char* body_file = nullptr;
    const char* attachments = nullptr;
    int run_async = 0;

    int send() const;
};

// What HELO carries toward a peer on a loopback address: the machine's host name, or where
// it has none, the address literal of the connection's local end.
std::string local_host_name();
// The address literal of the local end of a connection to `address`, as RFC 5321 writes it:
// the address that the system gives such a connection, in brackets.
std::string address_literal_toward(const std::string& address);

// Gives this thread, and the threads it starts, the file access of an ordinary user for as
// long as it lives, so that files and directories closed to such a user are closed to the
// library too (root would pass every permission check).
class unprivileged_file_access {
public:
    unprivileged_file_access();
    ~unprivileged_file_access();
    unprivileged_file_access(const unprivileged_file_access&) = delete;
    unprivileged_file_access& operator=(const unprivileged_file_access&) = delete;

    bool active() const { return active_; }  // false when the process may not change it

private:
    int previous_;
    bool active_;
};

// The trace a job should write, built step by step; every line is one log_line call.
class expected_trace {
public:
    expected_trace& line(std::string text);
    // From "Resolving" to the greeting's "Received".
    expected_trace& connection(const std::string& address,
                               std::string_view greeting = PEER_GREETING);
    expected_trace& exchange(std::string step_line, std::string_view reply);
    expected_trace& helo(std::string_view reply = PEER_OK);  // with "Getting local hostname..."
    expected_trace& mail_from(std::string_view address, std::string_view reply = PEER_OK);
    expected_trace& rcpt_to(std::string_view address, std::string_view reply = PEER_OK);
    expected_trace& data(std::string_view reply = PEER_GO_AHEAD);
    expected_trace& headers(bool multipart);  // the header block's stages and "Sending headers"
    expected_trace& end_of_data(std::string_view reply = PEER_OK);
    // From MAIL FROM to "Saying goodbye", for a message of text alone that the peer takes
    // with its defaults.
    expected_trace& text_delivery(std::string_view from = SENDER, std::string_view to = RECIPIENT);

    std::string text() const;  // as log_line writes it: each line followed by "\n"
    const std::string& last_line() const { return lines_.back(); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// The trace of a job that the peer answers with its defaults, up to the end of HELO.
expected_trace greeted(const std::string& address);

// The data phase of a job with mail_request's defaults, as the server receives it.
std::string default_message();

enum class command { helo, mail_from, rcpt_to, data };
// The bytes a server receives from HELO up to and including the command `last`.
std::string commands_through(command last, std::string_view from = SENDER,
                             std::string_view to = RECIPIENT);
// ...up to the data phase that follows DATA.
std::string commands_through_data(std::string_view from = SENDER, std::string_view to = RECIPIENT);
// ...and for a whole transaction whose data phase carries `content`.
std::string whole_transcript(std::string_view content, std::string_view from = SENDER,
                             std::string_view to = RECIPIENT);

// How a job with mail_request's defaults, sent to `address`, ends when one of its files is too large to hold:
// what it returns, traces and the server receives.
struct file_not_held {
    int result;
    std::string trace;
    std::string transcript;
};
// The body file, read before MAIL FROM: 7, and no line of its own after HELO.
file_not_held body_file_not_held(const std::string& address);
// An attachment, read once the body has gone: 11, and the message is never ended.
file_not_held attachment_not_held(const std::string& address);

}  // namespace zintra::test

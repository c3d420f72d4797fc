// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Servers that misbehave: odd greetings, replies cut and joined in every way, refusals in
// several lines, closes and resets at every turn, and a server that stops reading in the
// middle of a message. Whatever the server does, the job ends with the result that says
// what happened, its trace ends with the step that met it, the connection is closed, no
// descriptor is left open and nothing goes out before the server has asked for it.
#include "dialogue/dialogue.h"
#include "support/process_state.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "support/wire_checks.h"
#include "zintra.h"

#include <gtest/gtest.h>
#include <optional>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

const std::string GOODBYE = "Saying goodbye";

// What the trace keeps of a reply: its first 256 bytes.
constexpr std::size_t LOGGED_REPLY_BYTES = 256;

// Larger than all the socket buffers between the two ends, so a server that stops reading
// meets the job in the middle of its send.
constexpr std::size_t LARGE_MESSAGE = 16 << 20;

enum class message_kind {
    short_text,  // the default body, "Hello"
    large_body,  // LARGE_MESSAGE bytes of text
    large_body_file,  // no body; a body file of LARGE_MESSAGE bytes of text
    large_attachment,  // no body; one attachment of LARGE_MESSAGE bytes
};

// A misbehaviour, the job's result and last trace line, and what the peer receives (a peer
// that stops reading records only where it starts).
struct hostile_case : peer_case<hostile_case> {
    using peer_case::peer_case;

    hostile_case& ends_with(std::string line)
    {
        last_line = std::move(line);
        return *this;
    }
    // Trace lines that must be there, whole.
    hostile_case& logs(std::vector<std::string> lines)
    {
        logged = std::move(lines);
        return *this;
    }
    hostile_case& sends(message_kind kind)
    {
        message = kind;
        return *this;
    }

    std::string last_line;
    std::vector<std::string> logged;
    message_kind message = message_kind::short_text;
};

std::string large_body()
{
    // Lines that transparency leaves as they are.
    std::string body;
    body.reserve(LARGE_MESSAGE + 100);
    while (body.size() < LARGE_MESSAGE) body += std::string(78, 'b') + "\r\n";
    return body;
}

std::string large_attachment()
{
    std::string contents(LARGE_MESSAGE, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 7 + i / 251);
    return contents;
}

std::string content_of(message_kind kind)
{
    switch (kind) {
    case message_kind::short_text:
        return default_message();
    case message_kind::large_body:
        return header_block(SENDER, RECIPIENT, "Greetings", false) + large_body() + "\r\n\r\n";
    case message_kind::large_body_file:
        return header_block(SENDER, RECIPIENT, "Greetings", false) + large_body();
    case message_kind::large_attachment:
        return header_block(SENDER, RECIPIENT, "Greetings", true) +
               attachment_section({part("large.bin", large_attachment())});
    }
    return {};
}

std::vector<hostile_case> hostile_cases()
{
    const peer_turn greeting = reply(std::string(PEER_GREETING));
    const peer_turn ok = reply(std::string(PEER_OK));
    const peer_turn go_ahead = reply(std::string(PEER_GO_AHEAD));
    const std::string helo = commands_through(command::helo);
    const std::string with_sender = commands_through(command::mail_from);
    const std::string with_recipient = commands_through(command::rcpt_to);
    const std::string with_data = commands_through_data();
    const std::string message = content_of(message_kind::short_text);
    const std::string with_marker = with_data + message + "\r\n.\r\n";
    const std::string whole = whole_transcript(message);
    const std::string sender_refused =
        "Negative response to MAIL FROM:<" + std::string(SENDER) + ">";
    const std::string recipient_refused =
        "Negative response to RCPT TO:<" + std::string(RECIPIENT) + ">";
    const std::string data_refused = "Negative response to DATA";
    const std::string content_refused = "Negative response to DATA contents";
    const std::string helo_refused = "Negative response to HELO!";

    const std::string long_line = "220 " + std::string(100 * 1024, 'g') + "\r\n";
    std::string banner;  // megabytes of continuation lines before the last
    while (banner.size() < (4 << 20)) banner += "220-" + std::string(70, 'm') + "\r\n";
    banner += "220 at last\r\n";
    const std::string refusal_lines =
        "550-5.7.1 first line\r\n550-second line\r\n550 last line\r\n";
    const auto closing = [](std::string reply_text) {
        return reply(std::move(reply_text)).then(peer_ending::close);
    };
    // The peer stops reading once the message has begun; the trace ends with the step whose
    // send meets the reset.
    const auto stalls = [&](std::string label, std::string last_line, message_kind kind) {
        return hostile_case(std::move(label))
            .plays({greeting, ok, ok, ok, go_ahead.then(peer_ending::reset_when_stalled)})
            .gives(SEND_CONNECTION_LOST)
            .ends_with(std::move(last_line))
            .receives(whole_transcript(content_of(kind)))
            .sends(kind);
    };

    return {
        // --- Greetings ---
        hostile_case("multi-line greeting in two reads")
            .plays({reply_in_chunks({"220-first\r\n", "220 second\r\n"})})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received 220-first\r\n220 second\r\n"}),
        hostile_case("multi-line greeting in four reads, cut inside its lines")
            .plays({reply_in_chunks({"220-fir", "st\r\n220-sec", "ond\r\n220", " last\r\n"})})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received 220-first\r\n220-second\r\n220 last\r\n"}),
        hostile_case("multi-line greeting byte by byte")
            .plays({reply_bytewise("220-one\r\n220 two\r\n", 1ms)})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received 220-one\r\n220 two\r\n"}),
        hostile_case("421 greeting, then closed: HELO still goes out")
            .plays({closing("421 closing down\r\n")})
            .gives(SEND_CONNECTION_LOST)
            .ends_with(CLOSED_BY_SERVER)
            .receives(helo)
            .logs({"Received 421 closing down\r\n"}),
        hostile_case("554 greeting, HELO answered 503")
            .plays({reply("554 no service here\r\n"), reply("503 bad sequence\r\n")})
            .gives(SEND_HELO_REFUSED)
            .ends_with(helo_refused)
            .receives(helo)
            .logs({"Received 554 no service here\r\n"}),
        hostile_case("greeting line of 100 KB")
            .plays({reply(long_line)})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received " + long_line.substr(0, LOGGED_REPLY_BYTES)}),
        // Only the first bytes are kept and logged, whatever the greeting's size.
        hostile_case("4 MB of continuation lines before the greeting's last")
            .plays({reply(banner)})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received " + banner.substr(0, LOGGED_REPLY_BYTES)}),

        // --- Replies cut and joined ---
        hostile_case("bare codes throughout")
            .plays({reply("220\r\n"), reply("250\r\n"), reply("250\r\n"), reply("250\r\n"),
                    reply("354\r\n"), reply("250\r\n")})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole),
        hostile_case("LF-only line ends throughout, multi-line replies included")
            .plays({reply("220-a\n220 b\n"), reply("250-a\n250 b\n"), reply("250 ok\n"),
                    reply("250 ok\n"), reply("354-go\n354 ahead\n"), reply("250 queued\n")})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received 354-go\n354 ahead\n"}),
        hostile_case("CR and LF in separate reads in every reply")
            .plays({reply_in_chunks({"220 hi\r", "\n"}),
                    reply_in_chunks({"250-a\r", "\n250 b\r", "\n"}),
                    reply_in_chunks({"25", "0 ok\r", "\n"}), reply_in_chunks({"250 ok\r", "\n"}),
                    reply_in_chunks({"354 go\r", "\n"}),
                    reply_in_chunks({"250-a\r", "\n250 b\r", "\n"})})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received 250-a\r\n250 b\r\n", "Received 354 go\r\n"}),
        // The recipient's reply comes with the sender's; RCPT TO is answered by it.
        hostile_case("two replies in one segment")
            .plays({greeting, ok, reply("250 sender ok\r\n250 recipient ok\r\n"), peer_turn{}})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received 250 sender ok\r\n", "Received 250 recipient ok\r\n"}),
        // From then on every reply answers the command before: DATA meets RCPT TO's 250,
        // and no message goes out without a 354.
        hostile_case("unrequested line after the HELO reply")
            .plays({greeting, reply("250 hello\r\n250 unasked\r\n")})
            .gives(SEND_DATA_REFUSED)
            .ends_with(data_refused)
            .receives(with_data)
            .logs({"Received 250 unasked\r\n"}),
        hostile_case("continuation lines with other codes: the first line's counts")
            .plays({greeting, reply("250-fine\r\n550 not really\r\n")})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole),
        hostile_case("continuation lines with other codes: a refusal first")
            .plays({greeting, ok, reply("550-no\r\n250 yes after all\r\n")})
            .gives(SEND_SENDER_REFUSED)
            .ends_with(sender_refused)
            .receives(with_sender),
        // The text is logged as far as its NUL, and the code is read before it.
        hostile_case("NUL byte in a reply's text")
            .plays({greeting, reply(std::string("250 a\0b\r\n", 9))})
            .gives(SEND_OK)
            .ends_with(GOODBYE)
            .receives(whole)
            .logs({"Received 250 a"}),
        hostile_case("NUL byte inside the code")
            .plays({greeting, ok, ok,
                    reply(std::string("2\0"
                                      "50 ok\r\n",
                                      9))})
            .gives(SEND_RECIPIENT_REFUSED)
            .ends_with(recipient_refused)
            .receives(with_recipient)
            .logs({"Received 2"}),
        hostile_case("no digits where the code belongs")
            .plays({greeting, ok, ok, ok, reply("go ahead\r\n")})
            .gives(SEND_DATA_REFUSED)
            .ends_with(data_refused)
            .receives(with_data)
            .logs({"Received go ahead\r\n"}),
        hostile_case("multi-line refusal of MAIL FROM")
            .plays({greeting, ok, reply(refusal_lines)})
            .gives(SEND_SENDER_REFUSED)
            .ends_with(sender_refused)
            .receives(with_sender)
            .logs({"Received " + refusal_lines}),
        hostile_case("multi-line refusal of RCPT TO")
            .plays({greeting, ok, ok, reply(refusal_lines)})
            .gives(SEND_RECIPIENT_REFUSED)
            .ends_with(recipient_refused)
            .receives(with_recipient)
            .logs({"Received " + refusal_lines}),
        hostile_case("multi-line refusal of DATA")
            .plays({greeting, ok, ok, ok, reply(refusal_lines)})
            .gives(SEND_DATA_REFUSED)
            .ends_with(data_refused)
            .receives(with_data)
            .logs({"Received " + refusal_lines}),
        hostile_case("multi-line refusal of the message")
            .plays({greeting, ok, ok, ok, go_ahead, reply(refusal_lines)})
            .gives(SEND_DATA_REFUSED)
            .ends_with(content_refused)
            .receives(with_marker)
            .logs({"Received " + refusal_lines}),

        // --- Closes and resets ---
        hostile_case("closed silently right after 354")
            .plays({greeting, ok, ok, ok, go_ahead.then(peer_ending::close)})
            .gives(SEND_CONNECTION_LOST)
            .ends_with(CLOSED_BY_SERVER)
            .receives(with_marker),
        hostile_case("421 to HELO, then closed")
            .plays({greeting, closing("421 going away\r\n")})
            .gives(SEND_HELO_REFUSED)
            .ends_with(helo_refused)
            .receives(helo)
            .logs({"Received 421 going away\r\n"}),
        hostile_case("421 to MAIL FROM, then closed")
            .plays({greeting, ok, closing("421 going away\r\n")})
            .gives(SEND_SENDER_REFUSED)
            .ends_with(sender_refused)
            .receives(with_sender),
        hostile_case("421 to RCPT TO, then closed")
            .plays({greeting, ok, ok, closing("421 going away\r\n")})
            .gives(SEND_RECIPIENT_REFUSED)
            .ends_with(recipient_refused)
            .receives(with_recipient),
        hostile_case("421 to DATA, then closed")
            .plays({greeting, ok, ok, ok, closing("421 going away\r\n")})
            .gives(SEND_DATA_REFUSED)
            .ends_with(data_refused)
            .receives(with_data),
        hostile_case("421 to the message, then closed")
            .plays({greeting, ok, ok, ok, go_ahead, closing("421 going away\r\n")})
            .gives(SEND_DATA_REFUSED)
            .ends_with(content_refused)
            .receives(with_marker),
        hostile_case("closed in the middle of a multi-line greeting")
            .plays({closing("220-first of two\r\n")})
            .gives(SEND_CONNECTION_LOST)
            .ends_with(CLOSED_BY_SERVER)
            .receives(""),
        hostile_case("closed in the middle of a multi-line reply to MAIL FROM")
            .plays({greeting, ok, closing("250-first of two\r\n")})
            .gives(SEND_CONNECTION_LOST)
            .ends_with(CLOSED_BY_SERVER)
            .receives(with_sender),
        hostile_case("closed in the middle of a multi-line 354")
            .plays({greeting, ok, ok, ok, closing("354-go\r\n")})
            .gives(SEND_CONNECTION_LOST)
            .ends_with(CLOSED_BY_SERVER)
            .receives(with_data),
        hostile_case("closed in the middle of a multi-line reply to the message")
            .plays({greeting, ok, ok, ok, go_ahead, closing("250-queued\r\n")})
            .gives(SEND_CONNECTION_LOST)
            .ends_with(CLOSED_BY_SERVER)
            .receives(with_marker),
        // The job cannot know before its end-of-data marker; then it reads the 550.
        hostile_case("550 right after 354, then closed")
            .plays({greeting, ok, ok, ok,
                    reply_in_chunks({"354 go ahead\r\n", "550 changed my mind\r\n"})
                        .then(peer_ending::close)})
            .gives(SEND_DATA_REFUSED)
            .ends_with(content_refused)
            .receives(with_marker)
            .logs({"Received 550 changed my mind\r\n"}),

        // --- A server that stops reading, then resets: the send fails, the job ends ---
        stalls("stops reading while the text goes out, then resets", "Sending body",
               message_kind::large_body),
        stalls("stops reading while the body file goes out, then resets", "Sending file",
               message_kind::large_body_file),
        stalls("stops reading while the attachments go out, then resets", "Sending headers",
               message_kind::large_attachment),
    };
}

class hostile_server_test : public trace_test {};

TEST_F(hostile_server_test, EveryMisbehaviourEndsTheJobWithItsResult)
{
    const std::string body = large_body();
    for (const hostile_case& row : hostile_cases()) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        mail_request request{ADDRESS};
        if (row.message == message_kind::large_body) request.body = body.c_str();
        if (row.message == message_kind::large_body_file) {
            write_file("large.txt", body);
            request.body = nullptr;
            request.body_file = "large.txt";
        }
        if (row.message == message_kind::large_attachment) {
            write_file("large.bin", large_attachment());
            request.body = nullptr;
            request.attachments = "large.bin";
        }
        const std::size_t descriptors = open_descriptors();
        {
            scripted_peer peer(ADDRESS, row.script);
            EXPECT_EQ(request.send(), row.result);
            EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
            const std::string transcript = peer.transcript();
            if (row.message == message_kind::short_text) {
                EXPECT_TRUE(same_bytes(transcript, row.transcript));
            } else {
                // The peer stopped reading after the DATA command: what it recorded runs at
                // least that far and no further than the message.
                EXPECT_EQ(transcript.rfind(commands_through_data(), 0), 0u);
                EXPECT_TRUE(same_bytes(
                    transcript, std::string_view(row.transcript).substr(0, transcript.size())));
            }
        }
        EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor is left open";

        const std::string trace = row_workspace.log_text();
        EXPECT_EQ(row_workspace.captured_stdout(), trace);
        EXPECT_EQ(last_trace_line(trace), row.last_line);
        for (const std::string& line : row.logged)
            EXPECT_TRUE(has_trace_line(trace, line)) << "not in the trace: " << line;
    }
}

}  // namespace
}  // namespace zintra::test

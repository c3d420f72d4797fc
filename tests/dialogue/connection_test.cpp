// Connection set-up through send_email: name resolution, connect, greeting and HELO, with
// the whole trace of each outcome, and the reading of replies however the server sends them.
#include "dialogue.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

// Table tests make a trace workspace for every row.
class connection_test : public trace_test {};

// --- Name resolution and connect -----------------------------------------------------------

struct resolution_case {
    const char* label;
    std::string server;
    std::string failure_line;
};

std::vector<resolution_case> resolution_cases()
{
    const std::string overlong(300, 'b');
    const std::string label(63, 'c');
    // Valid labels, so the resolver asks for it, and too long for the detail's buffer.
    const std::string long_unknown =
        label + "." + label + "." + label + "." + std::string(40, 'd') + ".invalid";
    const auto cut = [](const std::string& detail) { return detail.substr(0, 255); };
    return {
        // A name with an empty label is malformed, so no server is asked: not found.
        {"malformed name", "a..b",
         "DNS failure (11001): Unable to resolve 'a..b':\nAuthoritative Answer Host not found."},
        // With no name server to reach, a well-formed unknown name can only be retried.
        {"unknown name", "nosuch.invalid",
         "DNS failure (11002): Winsock error #11002 while trying to resolve nosuch.invalid!"},
        {"not-found detail cut to its buffer", overlong,
         "DNS failure (11001): " +
             cut("Unable to resolve '" + overlong + "':\nAuthoritative Answer Host not found.")},
        {"numbered detail cut to its buffer", long_unknown,
         "DNS failure (11002): " +
             cut("Winsock error #11002 while trying to resolve " + long_unknown + "!")},
        {"zero address", "0.0.0.0", "DNS failure: Unable to resolve 0.0.0.0"},
    };
}

TEST_F(connection_test, ResolutionFailuresGive3WithTheirDetail)
{
    for (const resolution_case& row : resolution_cases()) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        EXPECT_EQ(mail_request{row.server}.send(), SEND_DNS_FAILED);
        expect_trace_in(
            row_workspace,
            expected_trace().line("Resolving " + row.server + "...").line(row.failure_line).text());
    }
}

TEST_F(connection_test, RefusedConnectionGives4)
{
    // Nothing listens on this process's address.
    EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_CONNECT_FAILED);
    expect_trace(
        expected_trace().connecting(ADDRESS).line("connect() failed with error 10061").text());
}

// --- Greeting and HELO that end the job ----------------------------------------------------

std::vector<failure_case> greeting_failure_cases()
{
    const std::string helo = commands_through(command::helo);
    const auto connected = [] {
        return expected_trace().connecting(ADDRESS).line(
            "Connected, waiting for welcome message from server...");
    };
    const auto helo_sent = [] {
        return expected_trace()
            .connection(ADDRESS)
            .line("Getting local hostname...")
            .line("Sending HELO " + local_host_name())
            .line("Getting response from mail server...");
    };
    const peer_turn greeting = reply(std::string(PEER_GREETING));
    return {
        {"closed instead of a greeting",
         {close_connection()},
         SEND_CONNECTION_LOST,
         connected().line(CLOSED_BY_SERVER),
         ""},
        {"reset instead of a greeting",
         {reset_connection()},
         SEND_CONNECTION_LOST,
         connected().line(RESET_BY_SERVER),
         ""},
        {"greeting without line end, then closed",
         {reply("220 no line end").then(peer_ending::close)},
         SEND_CONNECTION_LOST,
         connected().line(CLOSED_BY_SERVER),
         ""},
        {"HELO refused",
         {greeting, reply("501 not you\r\n")},
         SEND_HELO_REFUSED,
         expected_trace()
             .connection(ADDRESS)
             .helo("501 not you\r\n")
             .line("Negative response to HELO!"),
         helo},
        {"HELO refused with a multi-line reply",
         {greeting, reply("550-no\r\n550 really not\r\n")},
         SEND_HELO_REFUSED,
         expected_trace()
             .connection(ADDRESS)
             .helo("550-no\r\n550 really not\r\n")
             .line("Negative response to HELO!"),
         helo},
        // The code is the whole number, not its first three digits.
        {"HELO answered 2500",
         {greeting, reply("2500 ok\r\n")},
         SEND_HELO_REFUSED,
         expected_trace()
             .connection(ADDRESS)
             .helo("2500 ok\r\n")
             .line("Negative response to HELO!"),
         helo},
        {"closed instead of a HELO reply",
         {greeting, close_connection()},
         SEND_CONNECTION_LOST,
         helo_sent().line(CLOSED_BY_SERVER),
         helo},
        {"reset instead of a HELO reply",
         {greeting, reset_connection()},
         SEND_CONNECTION_LOST,
         helo_sent().line(RESET_BY_SERVER),
         helo},
        {"HELO reply without line end, then closed",
         {greeting, reply("250 no line end").then(peer_ending::close)},
         SEND_CONNECTION_LOST,
         helo_sent().line(CLOSED_BY_SERVER),
         helo},
    };
}

TEST_F(connection_test, GreetingAndHeloFailuresEndTheJob)
{
    for (const failure_case& row : greeting_failure_cases()) expect_failure(ADDRESS, row);
}

// --- Replies read whole, however they arrive -----------------------------------------------

struct reply_reading_case {
    const char* label;
    peer_turn greeting;
    peer_turn helo_reply;
    std::string logged_greeting;
    std::string logged_helo_reply;
};

std::vector<reply_reading_case> reply_reading_cases()
{
    const peer_turn greeting = reply(std::string(PEER_GREETING));
    const peer_turn ok = reply(std::string(PEER_OK));
    const std::string long_line = "220 " + std::string(300, 'x') + "\r\n";
    const std::string long_reply =
        "220-" + std::string(200, 'a') + "\r\n220 " + std::string(200, 'b') + "\r\n";
    std::vector<std::string> long_line_pieces;
    for (std::size_t at = 0; at < long_line.size(); at += 100)
        long_line_pieces.push_back(long_line.substr(at, 100));
    return {
        {"554 greeting is only logged", reply("554 not welcome\r\n"), ok, "554 not welcome\r\n",
         std::string(PEER_OK)},
        {"multi-line greeting in separate reads",
         reply_in_chunks({"220-first\r\n", "220-second\r\n", "220 third\r\n"}), ok,
         "220-first\r\n220-second\r\n220 third\r\n", std::string(PEER_OK)},
        {"greeting split at every byte", reply_bytewise("220 one at a time\r\n"), ok,
         "220 one at a time\r\n", std::string(PEER_OK)},
        {"HELO reply split at every byte", greeting, reply_bytewise("250-one\r\n250 at a time\r\n"),
         std::string(PEER_GREETING), "250-one\r\n250 at a time\r\n"},
        {"HELO reply split within its code", greeting, reply_in_chunks({"25", "0", " ok\r", "\n"}),
         std::string(PEER_GREETING), "250 ok\r\n"},
        {"multi-line HELO reply counts as 250", greeting, reply("250-hello\r\n250 HELP\r\n"),
         std::string(PEER_GREETING), "250-hello\r\n250 HELP\r\n"},
        {"multi-line HELO reply in separate reads", greeting,
         reply_in_chunks({"250-hello\r\n", "250 HELP\r\n"}), std::string(PEER_GREETING),
         "250-hello\r\n250 HELP\r\n"},
        {"bare code", greeting, reply("250\r\n"), std::string(PEER_GREETING), "250\r\n"},
        {"line feeds alone end lines", reply("220-first\n220 second\n"), reply("250 ok\n"),
         "220-first\n220 second\n", "250 ok\n"},
        {"white space before the code", greeting, reply(" 250 ok\r\n"), std::string(PEER_GREETING),
         " 250 ok\r\n"},
        // Only the first 256 bytes are logged; the rest is read and dropped, not taken for
        // the HELO reply.
        {"line longer than the buffer", reply(long_line), ok, long_line.substr(0, 256),
         std::string(PEER_OK)},
        {"long line in separate reads", reply_in_chunks(long_line_pieces), ok,
         long_line.substr(0, 256), std::string(PEER_OK)},
        {"multi-line reply longer than the buffer", reply(long_reply), ok,
         long_reply.substr(0, 256), std::string(PEER_OK)},
    };
}

TEST_F(connection_test, RepliesAreReadWholeHoweverTheyArrive)
{
    for (const reply_reading_case& row : reply_reading_cases()) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        scripted_peer peer(ADDRESS, {row.greeting, row.helo_reply});
        EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_OK);
        expected_trace trace;
        trace.connection(ADDRESS, row.logged_greeting).helo(row.logged_helo_reply);
        expect_trace_in(row_workspace, trace.text_delivery().text());
        EXPECT_TRUE(peer.wait_for_close());
        EXPECT_EQ(peer.transcript(), whole_transcript(default_message()));
    }
}

TEST_F(connection_test, BytesAfterAReplyOpenTheNextReply)
{
    // The HELO reply arrives with the greeting; the peer has nothing more to say.
    scripted_peer peer(ADDRESS, {reply("220 hi\r\n250 early\r\n"), close_connection()});
    EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_CONNECTION_LOST);
    expect_trace(expected_trace()
                     .connection(ADDRESS, "220 hi\r\n")
                     .helo("250 early\r\n")
                     .line("Sending MAIL FROM:<" + std::string(SENDER) + ">")
                     .line("Getting response from mail server...")
                     .line(CLOSED_BY_SERVER)
                     .text());
    EXPECT_TRUE(peer.wait_for_close());
    EXPECT_EQ(peer.transcript(), commands_through(command::mail_from));
}

// --- The host name that HELO carries -------------------------------------------------------

struct host_name_case {
    const char* label;
    std::string host_name;
    std::string helo_argument;
};

TEST_F(connection_test, HeloCarriesAnyHostNameWholeOrLocalhost)
{
    // A UTS namespace of this thread's own lets the test choose the host name; the job runs
    // in this thread.
    if (unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "a host name of the test's own needs root";
    const std::string longest(64, 'h');  // the longest Linux allows
    const host_name_case rows[] = {
        {"longest host name", longest, longest},
        {"no host name", "", "localhost"},
    };
    for (const host_name_case& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_EQ(sethostname(row.host_name.data(), row.host_name.size()), 0);
        const trace_workspace row_workspace;
        scripted_peer peer(ADDRESS);
        EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_OK);
        EXPECT_NE(row_workspace.log_text().find("\nSending HELO " + row.helo_argument + "\n"),
                  std::string::npos);
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_EQ(peer.transcript(), whole_transcript(default_message()));
        EXPECT_EQ(peer.transcript().rfind("HELO " + row.helo_argument + "\r\n", 0), 0u);
    }
}

}  // namespace
}  // namespace zintra::test

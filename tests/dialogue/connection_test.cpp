// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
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

// Every test here shares this one address. Nothing listens on it until a test starts a
// scripted_peer there, and the loops below that build a peer do so inside the loop body, so one
// row's peer is gone before the next row takes the address.
const std::string ADDRESS = unique_loopback_address();

// Table tests make a trace workspace for every row.
class connection_test : public trace_test {};

// --- Name resolution and connect -----------------------------------------------------------

// A server name that does not resolve, and the trace line that says so.
struct resolution_case {
    // Returns the row itself, so a table entry can be written as one chain. The chain ends in an
    // lvalue, so the table copies the row out of the temporary before that temporary dies.
    resolution_case& resolving(std::string name)
    {
        server = std::move(name);
        return *this;
    }
    resolution_case& fails_with(std::string line)
    {
        failure_line = std::move(line);
        return *this;
    }

    std::string label;
    // A row starts with its label alone; this and the failure line stay empty until the chained
    // calls set them.
    std::string server = {};
    std::string failure_line = {};
};

// The numbers in the lines are Winsock's: 11001 is host not found and 11002 is try again. The
// not-found detail contains a line feed, so one call to line() covers two lines of the log there.
std::vector<resolution_case> resolution_cases()
{
    // One label of 300 bytes, far past the 63 that DNS allows, so this name counts as malformed
    // too. The fixed text before it takes 19 bytes, so the cut detail ends after 236 of its
    // letters and loses the closing quote and everything behind it.
    const std::string overlong(300, 'b');
    // 63 bytes is the longest label DNS allows. Three of them with their dots make 192 bytes, and
    // the rest brings the name to 240, still a legal length. With 45 bytes of text before it and
    // one after, the detail would be 286 bytes.
    const std::string label(63, 'c');
    // Valid labels, so the resolver asks for it, and too long for the detail's buffer.
    const std::string long_unknown =
        label + "." + label + "." + label + "." + std::string(40, 'd') + ".invalid";
    // The limit applies to the detail alone: the "DNS failure (...): " prefix is added outside the
    // cut and does not count towards the 255 bytes. A shorter detail would pass through unchanged.
    const auto cut = [](const std::string& detail) { return detail.substr(0, 255); };
    // The zero address is the one row whose line has no number in parentheses.
    return {
        // A name with an empty label is malformed, so no server is asked: not found.
        resolution_case{"malformed name"}.resolving("a..b").fails_with(
            "DNS failure (11001): Unable to resolve 'a..b':\nAuthoritative Answer Host not found."),
        // With no name server to reach, a well-formed unknown name can only be retried.
        resolution_case{"unknown name"}.resolving("nosuch.invalid").fails_with(
            "DNS failure (11002): Winsock error #11002 while trying to resolve nosuch.invalid!"),
        resolution_case{"not-found detail cut to its buffer"}.resolving(overlong).fails_with(
            "DNS failure (11001): " +
            cut("Unable to resolve '" + overlong + "':\nAuthoritative Answer Host not found.")),
        resolution_case{"numbered detail cut to its buffer"}.resolving(long_unknown).fails_with(
            "DNS failure (11002): " +
            cut("Winsock error #11002 while trying to resolve " + long_unknown + "!")),
        resolution_case{"zero address"}.resolving("0.0.0.0").fails_with(
            "DNS failure: Unable to resolve 0.0.0.0"),
    };
}

TEST_F(connection_test, ResolutionFailuresGive3WithTheirDetail)
{
    for (const resolution_case& row : resolution_cases()) {
        SCOPED_TRACE(row.label);
        // Hides the fixture's workspace for this row, so the trace compared below holds the lines
        // of this call and none from the rows before.
        const trace_workspace row_workspace;
        EXPECT_EQ(mail_request{row.server}.send(), SEND_DNS_FAILED);
        // These two entries are the whole expected trace: a connect attempt after a failed
        // resolution would add lines and fail the row.
        expect_trace_in(
            row_workspace,
            expected_trace().line("Resolving " + row.server + "...").line(row.failure_line).text());
    }
}

TEST_F(connection_test, RefusedConnectionGives4)
{
    // Nothing listens on this process's address.
    EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_CONNECT_FAILED);
    // 10061 is Winsock's number for a refused connection. Linux's own errno for it is 111, so the
    // trace must carry the translated number.
    expect_trace(
        expected_trace().connecting(ADDRESS).line("connect() failed with error 10061").text());
}

// --- Greeting and HELO that end the job ----------------------------------------------------

std::vector<failure_case> greeting_failure_cases()
{
    // What the peer must have received in the rows that get as far as HELO. Nothing follows it, so
    // a refused HELO ends the job without even a QUIT.
    const std::string helo = commands_through(command::helo);
    // The trace up to the wait for the greeting. Each call builds a new one, so a row can append
    // its last line without changing another row's trace.
    const auto connected = [] {
        return expected_trace().connecting(ADDRESS).line(
            "Connected, waiting for welcome message from server...");
    };
    // The trace up to the wait for the HELO reply, for rows where no complete reply comes. Rows
    // with a complete reply use helo(), which also covers the logged reply text.
    const auto helo_sent = [] {
        return expected_trace()
            .connection(ADDRESS)
            .line("Getting local hostname...")
            .line("Sending HELO " + local_host_name())
            .line("Getting response from mail server...");
    };
    const peer_turn greeting = reply(std::string(PEER_GREETING));
    // The first three rows expect no bytes from the client, because HELO may go out only after a
    // whole greeting line. A reply cut off before its line end is treated like no reply: its text
    // is not logged and the result is SEND_CONNECTION_LOST, even where it begins with 250. A close
    // and a reset give the same result and differ only in the last trace line.
    return {
        failure_case("closed instead of a greeting")
            .plays({close_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(connected().line(CLOSED_BY_SERVER))
            .receives(""),
        failure_case("reset instead of a greeting")
            .plays({reset_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(connected().line(RESET_BY_SERVER))
            .receives(""),
        failure_case("greeting without line end, then closed")
            .plays({reply("220 no line end").then(peer_ending::close)})
            .gives(SEND_CONNECTION_LOST)
            .traces(connected().line(CLOSED_BY_SERVER))
            .receives(""),
        failure_case("HELO refused")
            .plays({greeting, reply("501 not you\r\n")})
            .gives(SEND_HELO_REFUSED)
            .traces(expected_trace()
                        .connection(ADDRESS)
                        .helo("501 not you\r\n")
                        .line("Negative response to HELO!"))
            .receives(helo),
        failure_case("HELO refused with a multi-line reply")
            .plays({greeting, reply("550-no\r\n550 really not\r\n")})
            .gives(SEND_HELO_REFUSED)
            .traces(expected_trace()
                        .connection(ADDRESS)
                        .helo("550-no\r\n550 really not\r\n")
                        .line("Negative response to HELO!"))
            .receives(helo),
        // The code is the whole number, not its first three digits.
        failure_case("HELO answered 2500")
            .plays({greeting, reply("2500 ok\r\n")})
            .gives(SEND_HELO_REFUSED)
            .traces(expected_trace()
                        .connection(ADDRESS)
                        .helo("2500 ok\r\n")
                        .line("Negative response to HELO!"))
            .receives(helo),
        failure_case("closed instead of a HELO reply")
            .plays({greeting, close_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(helo_sent().line(CLOSED_BY_SERVER))
            .receives(helo),
        failure_case("reset instead of a HELO reply")
            .plays({greeting, reset_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(helo_sent().line(RESET_BY_SERVER))
            .receives(helo),
        failure_case("HELO reply without line end, then closed")
            .plays({greeting, reply("250 no line end").then(peer_ending::close)})
            .gives(SEND_CONNECTION_LOST)
            .traces(helo_sent().line(CLOSED_BY_SERVER))
            .receives(helo),
    };
}

TEST_F(connection_test, GreetingAndHeloFailuresEndTheJob)
{
    // Each row carries its script, result, trace and received bytes, so a new failure needs only a
    // new row in the table.
    for (const failure_case& row : greeting_failure_cases()) expect_failure(ADDRESS, row);
}

// --- Replies read whole, however they arrive -----------------------------------------------

// A greeting and a HELO reply, each with what the trace logs of it. A row names the one it
// changes; the other stays the peer's default.
struct reply_reading_case {
    // Takes the sent turn and the logged text separately because they can differ: a 306-byte
    // greeting is logged as its first 256 bytes.
    reply_reading_case& greets_with(peer_turn turn, std::string logged)
    {
        greeting = std::move(turn);
        logged_greeting = std::move(logged);
        return *this;
    }
    reply_reading_case& answers_helo_with(peer_turn turn, std::string logged)
    {
        helo_reply = std::move(turn);
        logged_helo_reply = std::move(logged);
        return *this;
    }

    std::string label;
    // The defaults of a turn and its logged text must agree, since a row that changes only the
    // other reply is still checked against both.
    peer_turn greeting = reply(std::string(PEER_GREETING));
    std::string logged_greeting = std::string(PEER_GREETING);
    peer_turn helo_reply = reply(std::string(PEER_OK));
    std::string logged_helo_reply = std::string(PEER_OK);
};

std::vector<reply_reading_case> reply_reading_cases()
{
    // 4 + 300 + 2 = 306 bytes, so the line end lies 50 bytes past what is logged.
    const std::string long_line = "220 " + std::string(300, 'x') + "\r\n";
    // Two lines of 206 bytes each, 412 in all. The 256-byte limit falls 50 bytes into the second
    // line, so the end of the reply must be recognised in a part that is not logged.
    const std::string long_reply =
        "220-" + std::string(200, 'a') + "\r\n220 " + std::string(200, 'b') + "\r\n";
    std::vector<std::string> long_line_pieces;
    // Gives pieces of 100, 100, 100 and 6 bytes, as substr stops at the end of the text. The limit
    // of 256 falls inside the third piece, and the line end comes only with the fourth.
    for (std::size_t at = 0; at < long_line.size(); at += 100)
        long_line_pieces.push_back(long_line.substr(at, 100));
    using row = reply_reading_case;
    // Each row must end in a complete delivery, even the one greeted with 554: the greeting's code
    // decides nothing, unlike that of the HELO reply. The chunked rows put the cuts at awkward
    // places, such as inside the code ("25", "0") and between CR and LF.
    return {
        row{"554 greeting is only logged"}.greets_with(reply("554 not welcome\r\n"),
                                                       "554 not welcome\r\n"),
        row{"multi-line greeting in separate reads"}.greets_with(
            reply_in_chunks({"220-first\r\n", "220-second\r\n", "220 third\r\n"}),
            "220-first\r\n220-second\r\n220 third\r\n"),
        row{"greeting split at every byte"}.greets_with(reply_bytewise("220 one at a time\r\n"),
                                                        "220 one at a time\r\n"),
        row{"HELO reply split at every byte"}.answers_helo_with(
            reply_bytewise("250-one\r\n250 at a time\r\n"), "250-one\r\n250 at a time\r\n"),
        row{"HELO reply split within its code"}.answers_helo_with(
            reply_in_chunks({"25", "0", " ok\r", "\n"}), "250 ok\r\n"),
        row{"multi-line HELO reply counts as 250"}.answers_helo_with(
            reply("250-hello\r\n250 HELP\r\n"), "250-hello\r\n250 HELP\r\n"),
        row{"multi-line HELO reply in separate reads"}.answers_helo_with(
            reply_in_chunks({"250-hello\r\n", "250 HELP\r\n"}), "250-hello\r\n250 HELP\r\n"),
        row{"bare code"}.answers_helo_with(reply("250\r\n"), "250\r\n"),
        row{"line feeds alone end lines"}
            .greets_with(reply("220-first\n220 second\n"), "220-first\n220 second\n")
            .answers_helo_with(reply("250 ok\n"), "250 ok\n"),
        row{"white space before the code"}.answers_helo_with(reply(" 250 ok\r\n"), " 250 ok\r\n"),
        // Only the first 256 bytes are logged; the rest is read and dropped, not taken for
        // the HELO reply.
        row{"line longer than the buffer"}.greets_with(reply(long_line), long_line.substr(0, 256)),
        row{"long line in separate reads"}.greets_with(reply_in_chunks(long_line_pieces),
                                                       long_line.substr(0, 256)),
        row{"multi-line reply longer than the buffer"}.greets_with(reply(long_reply),
                                                                   long_reply.substr(0, 256)),
    };
}

TEST_F(connection_test, RepliesAreReadWholeHoweverTheyArrive)
{
    for (const reply_reading_case& row : reply_reading_cases()) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        // Only the first two turns are scripted. The commands after HELO must still be accepted,
        // or the send below could not succeed.
        scripted_peer peer(ADDRESS, {row.greeting, row.helo_reply});
        EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_OK);
        expected_trace trace;
        // The logged texts go in here, not the sent ones, so a reply logged beyond its 256 bytes
        // fails the row.
        trace.connection(ADDRESS, row.logged_greeting).helo(row.logged_helo_reply);
        expect_trace_in(row_workspace, trace.text_delivery().text());
        EXPECT_TRUE(peer.wait_for_close());
        // Read after the close, when the client can send nothing more. Leftover bytes of a long
        // reply taken for the next one would put the dialogue out of step, which shows here or in
        // the trace.
        EXPECT_EQ(peer.transcript(), whole_transcript(default_message()));
    }
}

TEST_F(connection_test, BytesAfterAReplyOpenTheNextReply)
{
    // The HELO reply arrives with the greeting; the peer has nothing more to say.
    scripted_peer peer(ADDRESS, {reply("220 hi\r\n250 early\r\n"), close_connection()});
    // The 250 line left over from the first read must be kept and serve as the HELO reply. MAIL
    // FROM then goes out and finds the connection closed, which gives the lost connection.
    EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_CONNECTION_LOST);
    // The greeting is logged without the line that arrived with it; that line appears only once
    // HELO has been sent.
    expect_trace(expected_trace()
                     .connection(ADDRESS, "220 hi\r\n")
                     .helo("250 early\r\n")
                     .line("Sending MAIL FROM:<" + std::string(SENDER) + ">")
                     .line("Getting response from mail server...")
                     .line(CLOSED_BY_SERVER)
                     .text());
    EXPECT_TRUE(peer.wait_for_close());
    // HELO is still sent although its answer was already there, and MAIL FROM is the last command.
    EXPECT_EQ(peer.transcript(), commands_through(command::mail_from));
}

// --- The host name that HELO carries -------------------------------------------------------

// The host name the machine has, and what HELO carries for it.
struct host_name_case {
    host_name_case& named(std::string name)
    {
        host_name = std::move(name);
        return *this;
    }
    // The argument is given apart from the host name because the two differ when the machine has
    // no name.
    host_name_case& greets_as(std::string argument)
    {
        helo_argument = std::move(argument);
        return *this;
    }

    std::string label;
    std::string host_name = {};
    std::string helo_argument = {};
};

TEST_F(connection_test, HeloCarriesAnyHostNameWholeOrLocalhost)
{
    // A UTS namespace of this thread's own lets the test choose the host name; the job runs
    // in this thread.
    if (unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "a host name of the test's own needs root";
    const std::string longest(64, 'h');  // the longest Linux allows
    // The longest name shows that nothing is cut off. The empty one shows the fallback, without
    // which HELO would go out with no argument.
    const host_name_case rows[] = {
        host_name_case{"longest host name"}.named(longest).greets_as(longest),
        host_name_case{"no host name"}.named("").greets_as("localhost"),
    };
    for (const host_name_case& row : rows) {
        SCOPED_TRACE(row.label);
        // Must come before the send, which reads the name. The length is passed explicitly, so the
        // empty name is simply zero bytes. If the call fails the test stops, since the checks
        // below would be looking for a name that was never set.
        ASSERT_EQ(sethostname(row.host_name.data(), row.host_name.size()), 0);
        const trace_workspace row_workspace;
        scripted_peer peer(ADDRESS);
        EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_OK);
        // The line feeds on both sides make this match a whole trace line: a name cut short, or
        // one with something appended, is not found.
        EXPECT_NE(row_workspace.log_text().find("\nSending HELO " + row.helo_argument + "\n"),
                  std::string::npos);
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_EQ(peer.transcript(), whole_transcript(default_message()));
        // With a start position of 0, rfind can match only at the very beginning, so this checks
        // that the transcript starts with the HELO line. The CR LF in the pattern rules out a
        // longer argument.
        EXPECT_EQ(peer.transcript().rfind("HELO " + row.helo_argument + "\r\n", 0), 0u);
    }
}

}  // namespace
}  // namespace zintra::test

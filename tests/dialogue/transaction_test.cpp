// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The mail transaction on the wire: the bytes the server receives, compared whole, for each
// kind of message, SMTP transparency, attachments, and every step at which a job can end.
#include "dialogue.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "unit/transparency_cases.h"
#include "zintra.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

class transaction_test : public trace_test {};

// The trace of a job that the peer answers with its defaults.
std::string successful_trace(bool body, bool body_file, bool multipart)
{
    expected_trace trace = greeted(ADDRESS);
    trace.mail_from(SENDER).rcpt_to(RECIPIENT).data().headers(multipart);
    if (body) trace.line("Sending body");
    if (body_file) trace.line("Sending file");
    return trace.end_of_data().line("Saying goodbye").text();
}

bool is_empty(const char* text) { return text == nullptr || *text == '\0'; }

// --- Messages ------------------------------------------------------------------------------

struct message_case {
    const char* label;
    const char* subject;
    const char* body;
    std::optional<std::string> body_file;  // the contents of a body file, when one is sent
    const char* attachments;
    std::string content;  // the data phase as the server receives it
};

std::vector<message_case> message_cases()
{
    const std::string single = header_block(SENDER, RECIPIENT, "Greetings", false);
    const std::string multipart = header_block(SENDER, RECIPIENT, "Greetings", true);
    return {
        {"body only", "Greetings", "Hello\nworld", std::nullopt, nullptr,
         single + "Hello\r\nworld\r\n\r\n"},
        {"body file only", "Greetings", nullptr, "File line\nlast", nullptr,
         single + "File line\r\nlast"},
        {"body and body file", "Greetings", "Text", "File\r\n", nullptr,
         single + "Text\r\n\r\nFile\r\n"},
        {"neither body nor body file", "Greetings", nullptr, std::nullopt, nullptr, single},
        {"empty body and empty body file", "Greetings", "", "", nullptr, single},
        {"null subject", nullptr, "Hello", std::nullopt, nullptr,
         header_block(SENDER, RECIPIENT, "", false) + "Hello\r\n\r\n"},
        {"empty subject", "", "Hello", std::nullopt, nullptr,
         header_block(SENDER, RECIPIENT, "", false) + "Hello\r\n\r\n"},
        // The header block has opened a multipart message, so it is closed all the same.
        {"attachments that do not exist", "Greetings", "Hello", std::nullopt,
         "missing-one.bin,missing-two.bin", multipart + "Hello\r\n\r\n" + closing_delimiter()},
        {"attachment list of commas", "Greetings", "Hello", std::nullopt, ",,",
         multipart + "Hello\r\n\r\n" + closing_delimiter()},
    };
}

TEST_F(transaction_test, MessagesArriveByteForByte)
{
    for (const message_case& row : message_cases()) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        if (row.body_file) write_file("body.txt", *row.body_file);
        scripted_peer peer(ADDRESS);
        mail_request request{ADDRESS};
        request.subject = row.subject;
        request.body = row.body;
        request.body_file = row.body_file ? "body.txt" : nullptr;
        request.attachments = row.attachments;
        EXPECT_EQ(request.send(), SEND_OK);
        expect_trace_in(row_workspace, successful_trace(!is_empty(row.body),
                                                        row.body_file && !row.body_file->empty(),
                                                        !is_empty(row.attachments)));
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_EQ(peer.transcript(), whole_transcript(row.content));
    }
}

// --- Transparency --------------------------------------------------------------------------

TEST_F(transaction_test, BodyAndBodyFileGoOutWithTransparency)
{
    const std::string header = header_block(SENDER, RECIPIENT, "Greetings", false);
    for (const transparency_case& row : transparency_cases()) {
        for (const bool as_file : {false, true}) {
            // The body is a C string, so a text that holds a NUL byte goes as a body file only.
            if (!as_file && row.text.find('\0') != std::string::npos) continue;
            SCOPED_TRACE(std::string(row.label) + (as_file ? " in the body file" : " in the body"));
            write_file("body.txt", row.text);
            scripted_peer peer(ADDRESS);
            mail_request request{ADDRESS};
            request.body = as_file ? nullptr : row.text.c_str();
            request.body_file = as_file ? "body.txt" : nullptr;
            EXPECT_EQ(request.send(), SEND_OK);
            ASSERT_TRUE(peer.wait_for_close());
            // A body that is there ends with an empty line; an empty one is left out.
            const std::string after_text = !as_file && !row.text.empty() ? "\r\n\r\n" : "";
            EXPECT_EQ(peer.transcript(), whole_transcript(header + row.sent + after_text));
        }
    }
}

// A large body file is read in pieces: a CR at the end of a piece still pairs with the LF
// that starts the next, a period after it is still doubled, and a CR that ends the file
// still gets its LF. The CRs sit just before every power of two from 64 KiB to 1 MiB.
TEST_F(transaction_test, LargeBodyFileGoesOutAsOneText)
{
    std::string text;
    std::string sent;
    for (int power = 16; power <= 20; ++power) {
        const std::size_t padding = (std::size_t{1} << power) - 1 - text.size();
        text += std::string(padding, 'x') + "\r";
        sent += std::string(padding, 'x') + "\r\n";
        const char* next = power % 2 == 0 ? "\n.b" : ".c";
        text += next;
        sent += power % 2 == 0 ? "..b" : "..c";  // the LF joins the CR before it
    }
    text += "\r";
    sent += "\r\n";
    write_file("body.txt", text);
    scripted_peer peer(ADDRESS);
    mail_request request{ADDRESS};
    request.body = nullptr;
    request.body_file = "body.txt";
    EXPECT_EQ(request.send(), SEND_OK);
    ASSERT_TRUE(peer.wait_for_close());
    EXPECT_EQ(peer.transcript(),
              whole_transcript(header_block(SENDER, RECIPIENT, "Greetings", false) + sent));
}

// --- Attachments ---------------------------------------------------------------------------

TEST_F(transaction_test, AttachmentsFollowTheTextAsBase64Parts)
{
    const std::string section =
        attachment_section({{"a.txt", "aGVsbG8=\r\n"}, {"b.bin", "AAEC/w==\r\n"}});
    const struct {
        const char* label;
        const char* list;
    } rows[] = {
        {"two files", "a.txt,sub/b.bin"},
        // A directory is no file that opens, so it is skipped like a missing one.
        {"empty items, a missing file and a directory between them",
         ",a.txt,,missing.bin,sub,sub/b.bin,"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        write_file("a.txt", "hello");
        std::filesystem::create_directory("sub");
        write_file("sub/b.bin", std::string("\x00\x01\x02\xff", 4));
        scripted_peer peer(ADDRESS);
        mail_request request{ADDRESS};
        request.body = "See attached.";
        request.attachments = row.list;
        EXPECT_EQ(request.send(), SEND_OK);
        expect_trace_in(row_workspace, successful_trace(true, false, true));
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_EQ(peer.transcript(),
                  whole_transcript(header_block(SENDER, RECIPIENT, "Greetings", true) +
                                   "See attached.\r\n\r\n" + section));
    }
}

// --- Steps that end the job ----------------------------------------------------------------

std::vector<failure_case> step_failure_cases()
{
    const peer_turn greeting = reply(std::string(PEER_GREETING));
    const peer_turn ok = reply(std::string(PEER_OK));
    const peer_turn go_ahead = reply(std::string(PEER_GO_AHEAD));
    const std::string mail_from = "Sending MAIL FROM:<" + std::string(SENDER) + ">";
    const std::string rcpt_to = "Sending RCPT TO:<" + std::string(RECIPIENT) + ">";
    const std::string waiting = "Getting response from mail server...";
    const std::string content = default_message();
    const std::string with_sender = commands_through(command::mail_from);
    const std::string with_recipient = commands_through(command::rcpt_to);
    const std::string with_data = commands_through_data();
    const auto through_data = [] { return greeted(ADDRESS).mail_from(SENDER).rcpt_to(RECIPIENT); };
    const auto content_sent = [&] {
        return through_data().data().headers(false).line("Sending body");
    };
    return {
        failure_case("sender refused")
            .plays({greeting, ok, reply("550 no such sender\r\n")})
            .gives(SEND_SENDER_REFUSED)
            .traces(greeted(ADDRESS)
                        .mail_from(SENDER, "550 no such sender\r\n")
                        .line("Negative response to MAIL FROM:<" + std::string(SENDER) + ">"))
            .receives(with_sender),
        failure_case("recipient refused")
            .plays({greeting, ok, ok, reply("550 no such user\r\n")})
            .gives(SEND_RECIPIENT_REFUSED)
            .traces(greeted(ADDRESS)
                        .mail_from(SENDER)
                        .rcpt_to(RECIPIENT, "550 no such user\r\n")
                        .line("Negative response to RCPT TO:<" + std::string(RECIPIENT) + ">"))
            .receives(with_recipient),
        failure_case("DATA answered 250")
            .plays({greeting, ok, ok, ok, reply("250 not a data reply\r\n")})
            .gives(SEND_DATA_REFUSED)
            .traces(
                through_data().data("250 not a data reply\r\n").line("Negative response to DATA"))
            .receives(with_data),
        failure_case("message refused after end of data")
            .plays({greeting, ok, ok, ok, go_ahead, reply("554 rejected\r\n")})
            .gives(SEND_DATA_REFUSED)
            .traces(content_sent()
                        .end_of_data("554 rejected\r\n")
                        .line("Negative response to DATA contents"))
            .receives(with_data + content + "\r\n.\r\n"),
        failure_case("closed at MAIL FROM")
            .plays({greeting, ok, close_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(greeted(ADDRESS).line(mail_from).line(waiting).line(CLOSED_BY_SERVER))
            .receives(with_sender),
        failure_case("closed at RCPT TO")
            .plays({greeting, ok, ok, close_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(greeted(ADDRESS)
                        .mail_from(SENDER)
                        .line(rcpt_to)
                        .line(waiting)
                        .line(CLOSED_BY_SERVER))
            .receives(with_recipient),
        failure_case("closed at DATA")
            .plays({greeting, ok, ok, ok, close_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(through_data().line("Sending DATA").line(waiting).line(CLOSED_BY_SERVER))
            .receives(with_data),
        failure_case("closed at end of data")
            .plays({greeting, ok, ok, ok, go_ahead, close_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(content_sent()
                        .line("Sending end-of-message marker")
                        .line(waiting)
                        .line(CLOSED_BY_SERVER))
            .receives(with_data + content + "\r\n.\r\n"),
        failure_case("reset at end of data")
            .plays({greeting, ok, ok, ok, go_ahead, reset_connection()})
            .gives(SEND_CONNECTION_LOST)
            .traces(content_sent()
                        .line("Sending end-of-message marker")
                        .line(waiting)
                        .line(RESET_BY_SERVER))
            .receives(with_data + content + "\r\n.\r\n"),
    };
}

TEST_F(transaction_test, EachStepCanEndTheJob)
{
    for (const failure_case& row : step_failure_cases()) expect_failure(ADDRESS, row);
}

TEST_F(transaction_test, SendToAServerThatHasGoneGives5WithoutASignal)
{
    // The peer is gone right after its 354. A subject larger than every socket buffer
    // between the two ends makes sure that the header block's send is the one that fails,
    // however the reset and the send meet: the job ends with 5 and the step line before the
    // send is its last. The send fails with EPIPE, so were it not sent with MSG_NOSIGNAL,
    // SIGPIPE would end this process.
    const std::string subject(64 << 20, 's');
    const peer_turn ok = reply(std::string(PEER_OK));
    scripted_peer peer(ADDRESS,
                       {reply(std::string(PEER_GREETING)), ok, ok, ok,
                        reply(std::string(PEER_GO_AHEAD)).then(peer_ending::close_and_reset)});
    mail_request request{ADDRESS};
    request.subject = subject.c_str();
    EXPECT_EQ(request.send(), SEND_CONNECTION_LOST);
    expect_trace(
        greeted(ADDRESS).mail_from(SENDER).rcpt_to(RECIPIENT).data().headers(false).text());
    EXPECT_EQ(peer.transcript(), commands_through_data());
}

TEST_F(transaction_test, ServerGoneAfterAReplyFailsTheNextCommandsSend)
{
    // The peer answers, then closes and resets at once. Normally the reset is there before
    // the job sends its next command, whose send then fails: 5, with that command's step
    // line last. Now and then the job is quicker and its send still goes out; then it meets
    // the end in its read instead, and the row is tried again. A job that went on reading
    // after a failed send would end that way every time.
    constexpr int TRIES = 5;
    const peer_turn ok = reply(std::string(PEER_OK));
    const peer_turn gone = ok.then(peer_ending::close_and_reset);
    const struct {
        const char* label;
        std::vector<peer_turn> script;
        expected_trace trace;
        std::string transcript;
    } rows[] = {
        {"after HELO", {reply(std::string(PEER_GREETING)), gone},
         greeted(ADDRESS).line("Sending MAIL FROM:<" + std::string(SENDER) + ">"),
         commands_through(command::helo)},
        {"after MAIL FROM", {reply(std::string(PEER_GREETING)), ok, gone},
         greeted(ADDRESS).mail_from(SENDER).line("Sending RCPT TO:<" + std::string(RECIPIENT) + ">"),
         commands_through(command::mail_from)},
        {"after RCPT TO", {reply(std::string(PEER_GREETING)), ok, ok, gone},
         greeted(ADDRESS).mail_from(SENDER).rcpt_to(RECIPIENT).line("Sending DATA"),
         commands_through(command::rcpt_to)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        for (int attempt = 1;; ++attempt) {
            const trace_workspace row_workspace;
            scripted_peer peer(ADDRESS, row.script);
            const int result = mail_request{ADDRESS}.send();
            EXPECT_TRUE(peer.wait_for_close());
            const std::string trace = row_workspace.log_text();
            const bool send_failed = trace == row.trace.text();
            if (!send_failed && attempt < TRIES && result == SEND_CONNECTION_LOST) continue;
            EXPECT_EQ(result, SEND_CONNECTION_LOST);
            expect_trace_in(row_workspace, row.trace.text());
            EXPECT_EQ(peer.transcript(), row.transcript);
            break;
        }
    }
}

// --- The body file -------------------------------------------------------------------------

// A body file that cannot be read ends the job before MAIL FROM, with no trace line of its
// own and no QUIT: the server sees HELO and then the close.
void expect_body_file_refused(const std::string& path)
{
    const trace_workspace row_workspace;
    scripted_peer peer(ADDRESS);
    mail_request request{ADDRESS};
    request.body_file = path.c_str();
    EXPECT_EQ(request.send(), SEND_FILE_FAILED);
    expect_trace_in(row_workspace, greeted(ADDRESS).text());
    EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_EQ(peer.transcript(), commands_through(command::helo));
}

TEST_F(transaction_test, MissingBodyFileOrDirectoryGives7)
{
    std::filesystem::create_directory("a-directory");
    {
        SCOPED_TRACE("missing");
        expect_body_file_refused((workspace.directory() / "no-such-file.txt").string());
    }
    {
        SCOPED_TRACE("a directory");
        expect_body_file_refused((workspace.directory() / "a-directory").string());
    }
}

TEST_F(transaction_test, UnreadableBodyFileGives7)
{
    const std::filesystem::path body = workspace.directory() / "secret.txt";
    write_file(body, "not for everyone\n");
    std::filesystem::permissions(body, std::filesystem::perms::none);
    // Anyone may pass through the directory, so it is the file's own mode that refuses.
    std::filesystem::permissions(workspace.directory(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const unprivileged_file_access ordinary_user;
    if (!ordinary_user.active()) GTEST_SKIP() << "needs root to act as an ordinary user";
    expect_body_file_refused(body.string());
}

TEST_F(transaction_test, BodyFileThatFailsWhileReadGives7)
{
    // The loopback device has no link speed: the attribute opens, but reading it fails.
    const std::string path = "/sys/class/net/lo/speed";
    {
        std::ifstream probe(path);
        std::string contents;
        if (!probe || std::getline(probe, contents))
            GTEST_SKIP() << path << " does not fail to read here";
    }
    expect_body_file_refused(path);
}

// --- QUIT ----------------------------------------------------------------------------------

TEST_F(transaction_test, QuitIsSentButItsOutcomeChangesNothing)
{
    const std::string content = default_message();
    const struct {
        const char* label;
        peer_ending after_acceptance;
        std::string transcript;
    } rows[] = {
        // QUIT goes out and is not answered.
        {"server closes", peer_ending::close, whole_transcript(content)},
        // The send of QUIT fails.
        {"server gone", peer_ending::close_and_reset,
         commands_through_data() + content + "\r\n.\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        const peer_turn ok = reply(std::string(PEER_OK));
        scripted_peer peer(ADDRESS,
                           {reply(std::string(PEER_GREETING)), ok, ok, ok,
                            reply(std::string(PEER_GO_AHEAD)), ok.then(row.after_acceptance)});
        EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_OK);
        expect_trace_in(row_workspace, successful_trace(true, false, false));
        EXPECT_TRUE(peer.wait_for_close());
        EXPECT_EQ(peer.transcript(), row.transcript);
    }
}

}  // namespace
}  // namespace zintra::test

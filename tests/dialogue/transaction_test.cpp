// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The mail transaction where the scenario table cannot reach: a body file read in many
// pieces, sends that meet a server that has gone, and body files that open but cannot be
// read. Its messages and the steps at which a job ends are scenarios of the table.
#include "dialogue.h"
#include "support/scripted_peer.h"
#include "support/send_seam.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

class transaction_test : public trace_test {};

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
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_EQ(peer.transcript(),
              whole_transcript(header_block(SENDER, RECIPIENT, "Greetings", false) + sent));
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
    // The peer answers, then closes and resets at once; the job's next send waits until
    // that reset has arrived, so it certainly fails: 5, with that command's step line last
    // and no read after it.
    const peer_turn ok = reply(std::string(PEER_OK));
    const peer_turn gone = ok.then(peer_ending::close_and_reset);
    const struct {
        const char* label;
        std::vector<peer_turn> script;
        int sends_before;
        expected_trace trace;
        std::string transcript;
    } rows[] = {
        {"after HELO",
         {reply(std::string(PEER_GREETING)), gone},
         1,
         greeted(ADDRESS).line("Sending MAIL FROM:<" + std::string(SENDER) + ">"),
         commands_through(command::helo)},
        {"after MAIL FROM",
         {reply(std::string(PEER_GREETING)), ok, gone},
         2,
         greeted(ADDRESS).mail_from(SENDER).line("Sending RCPT TO:<" + std::string(RECIPIENT) +
                                                 ">"),
         commands_through(command::mail_from)},
        {"after RCPT TO",
         {reply(std::string(PEER_GREETING)), ok, ok, gone},
         3,
         greeted(ADDRESS).mail_from(SENDER).rcpt_to(RECIPIENT).line("Sending DATA"),
         commands_through(command::rcpt_to)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        scripted_peer peer(ADDRESS, row.script);
        int result;
        {
            const sends_wait_for_reset seam(row.sends_before);
            result = mail_request{ADDRESS}.send();
            EXPECT_FALSE(seam.gave_up()) << "the peer's reset never arrived";
        }
        EXPECT_EQ(result, SEND_CONNECTION_LOST);
        EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
        expect_trace_in(row_workspace, row.trace.text());
        EXPECT_EQ(peer.transcript(), row.transcript);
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

}  // namespace
}  // namespace zintra::test

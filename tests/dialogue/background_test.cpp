// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Background mode where the scenario table cannot reach: the call returns while the job
// waits, with each line on standard output as it is written; two jobs at once keep every
// trace line whole; a log file that cannot be written changes nothing but the file. The
// outcomes of background jobs are scenarios of the table.
#include "dialogue.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

class background_test : public trace_test {};

TEST_F(background_test, ReturnsAtOnceWhileTheJobWaitsForTheServer)
{
    // The peer never answers HELO, so the job can end only once the peer has gone.
    std::optional<scripted_peer> peer(
        std::in_place, ADDRESS,
        std::vector<peer_turn>{reply(std::string(PEER_GREETING)), stay_silent()});
    mail_request request{ADDRESS};
    request.run_async = 1;
    EXPECT_EQ(request.send(), SEND_OK);
    ASSERT_TRUE(peer->wait_until_received(commands_through(command::helo)))
        << "the peer never received the command";
    ASSERT_TRUE(workspace.wait_for_log("Getting response from mail server..."))
        << "the trace never showed the line it waits for";
    // Each line reaches standard output as it is written, not when the job ends: a caller
    // that watches the trace sees the job wait.
    EXPECT_EQ(workspace.delivered_stdout(), workspace.log_text());
    peer.reset();
    ASSERT_TRUE(workspace.wait_for_log(CLOSED_BY_SERVER))
        << "the trace never showed the line it waits for";
    expect_trace(expected_trace()
                     .connection(ADDRESS)
                     .line("Getting local hostname...")
                     .line("Sending HELO " + local_host_name())
                     .line("Getting response from mail server...")
                     .line(CLOSED_BY_SERVER)
                     .text());
}

// True when `text` is the lines of `first` and of `second`, each as log_line writes it, the
// two sets mixed but each in its own order, and no line cut into another.
bool is_interleaving(const std::string& text, const std::vector<std::string>& first,
                     const std::vector<std::string>& second)
{
    const auto ends = [](const std::vector<std::string>& lines) {
        std::vector<std::size_t> end{0};
        for (const std::string& line : lines) end.push_back(end.back() + line.size() + 1);
        return end;
    };
    const std::vector<std::size_t> first_end = ends(first);
    const std::vector<std::size_t> second_end = ends(second);
    const auto next_is = [&](std::size_t at, const std::string& line) {
        return text.compare(at, line.size() + 1, line + "\n") == 0;
    };
    // made[i][j]: the first i lines of `first` and j of `second` make the text's beginning.
    std::vector<std::vector<bool>> made(first.size() + 1, std::vector<bool>(second.size() + 1));
    made[0][0] = true;
    for (std::size_t i = 0; i <= first.size(); ++i) {
        for (std::size_t j = 0; j <= second.size(); ++j) {
            if (!made[i][j]) continue;
            const std::size_t at = first_end[i] + second_end[j];
            if (i < first.size() && next_is(at, first[i])) made[i + 1][j] = true;
            if (j < second.size() && next_is(at, second[j])) made[i][j + 1] = true;
        }
    }
    return made[first.size()][second.size()] && first_end.back() + second_end.back() == text.size();
}

TEST_F(background_test, TwoJobsAtOnceKeepEveryLineWhole)
{
    const std::string first_address = unique_loopback_address(0);
    const std::string second_address = unique_loopback_address(1);
    // Long lines and replies that trickle in, so that the jobs' lines are written meanwhile.
    const std::string first_sender = std::string(200, 'f') + "@example.org";
    const std::string second_sender = std::string(200, 's') + "@example.org";
    const std::string long_reply =
        "250-" + std::string(100, 'x') + "\r\n250 " + std::string(100, 'y') + "\r\n";
    const auto script = [&] {
        return std::vector<peer_turn>{reply_bytewise(PEER_GREETING),
                                      reply_bytewise(long_reply, 1ms)};
    };
    scripted_peer first_peer(first_address, script());
    scripted_peer second_peer(second_address, script());

    mail_request first{first_address, first_sender.c_str()};
    mail_request second{second_address, second_sender.c_str()};
    first.run_async = second.run_async = 1;
    EXPECT_EQ(first.send(), SEND_OK);
    EXPECT_EQ(second.send(), SEND_OK);
    ASSERT_TRUE(workspace.wait_for_log("Saying goodbye", 2))
        << "the trace never showed the line it waits for";
    EXPECT_TRUE(first_peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(second_peer.wait_for_close()) << "the connection is left open";

    const auto expected = [&](const std::string& address, const std::string& sender) {
        expected_trace trace;
        trace.connection(address).helo(long_reply).text_delivery(sender);
        return trace;
    };
    const expected_trace first_trace = expected(first_address, first_sender);
    const expected_trace second_trace = expected(second_address, second_sender);
    EXPECT_TRUE(is_interleaving(workspace.log_text(), first_trace.lines(), second_trace.lines()))
        << workspace.log_text();
    EXPECT_TRUE(
        is_interleaving(workspace.captured_stdout(), first_trace.lines(), second_trace.lines()));
}

TEST_F(background_test, UnwritableLogChangesNothingButTheFile)
{
    const struct {
        const char* label;
        bool read_only_directory;  // otherwise zintra.txt is a directory
    } rows[] = {
        {"log path is a directory", false},
        {"working directory read-only", true},
    };
    for (const auto& row : rows) {
        for (const int run_async : {0, 1}) {
            SCOPED_TRACE(std::string(row.label) + (run_async ? ", background" : ", synchronous"));
            const trace_workspace row_workspace;
            const std::filesystem::path log = row_workspace.directory() / "zintra.txt";
            if (row.read_only_directory)
                std::filesystem::permissions(row_workspace.directory(),
                                             std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
            else
                std::filesystem::create_directory(log);
            // Root writes to a read-only directory all the same; an ordinary user does not.
            std::optional<unprivileged_file_access> ordinary_user;
            if (row.read_only_directory) {
                ordinary_user.emplace();
                if (!ordinary_user->active())
                    GTEST_SKIP() << "needs root to act as an ordinary user";
            }

            scripted_peer peer(ADDRESS);
            mail_request request{ADDRESS};
            request.run_async = run_async;
            EXPECT_EQ(request.send(), SEND_OK);
            // The job has written its last line when it closes the connection.
            ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
            EXPECT_EQ(peer.transcript(), whole_transcript(default_message()));
            ordinary_user.reset();  // the test reads what the job could not write
            EXPECT_EQ(row_workspace.captured_stdout(), greeted(ADDRESS).text_delivery().text());
            EXPECT_EQ(std::filesystem::exists(log), !row.read_only_directory);
            EXPECT_EQ(std::filesystem::is_directory(log), !row.read_only_directory);
        }
    }
}

}  // namespace
}  // namespace zintra::test

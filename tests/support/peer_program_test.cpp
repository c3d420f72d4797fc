// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The peer program that tests in other processes start: its ready line, its default and
// scripted replies with their escapes, its close, the transcript it leaves and its exit code.
#include "support/emulator.h"
#include "support/loopback_socket.h"
#include "support/test_address.h"
#include "support/trace_workspace.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the peer as a child process, talks to it over a loopback connection and compares the
// replies, the transcript file and the exit code. The dialogue tests wait for the ready line
// before they connect, because the peer listens only from then on. They ask for the exit code
// before they read the transcript, because the peer writes it once the connection is over.
extern char** environ;

namespace {

using namespace zintra::test;

// One run of the program, its standard output read through a pipe.
class peer_program {
public:
    explicit peer_program(const std::vector<std::string>& peer_arguments)
    {
        std::vector<std::string> arguments = command_running(ZINTRA_TEST_PEER, peer_arguments);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int status = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        if (status != 0) throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~peer_program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }
    peer_program(const peer_program&) = delete;
    peer_program& operator=(const peer_program&) = delete;

    // Reads byte by byte up to the LF, which it drops. If the child ends first, it returns what
    // came until then.
    std::string first_line()
    {
        std::string line;
        char byte;
        while (read(output_, &byte, 1) == 1 && byte != '\n') line += byte;
        return line;
    }

    // Blocks until the child ends, and gives -1 when a signal ended it. Clearing pid_ keeps the
    // destructor from killing a process that has since been given the same number.
    int exit_code()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// `reply_size` counts the line end too: "250 ok\r\n" is 8.
std::string exchange(loopback_client& client, std::string_view command, std::size_t reply_size)
{
    client.say(command);
    return client.hear(reply_size);
}

class peer_program_test : public ::testing::Test {
protected:
    trace_workspace workspace;
    const std::string address = unique_loopback_address();
    // Built from `workspace`, which therefore has to be declared first.
    const std::string transcript_path = (workspace.directory() / "transcript").string();
};

TEST_F(peer_program_test, AnswersAWholeDialogueByDefault)
{
    // Without REPLY words the script is empty, so the greeting and each answer are the defaults.
    peer_program peer({address, transcript_path});
    ASSERT_EQ(peer.first_line(), "ready");
    {
        // The client lives in a block of its own because the peer goes on reading after its answer
        // to QUIT; exit_code would wait on a connection still open.
        loopback_client client(address);
        EXPECT_EQ(client.hear(16), "220 peer ready\r\n");
        EXPECT_EQ(exchange(client, "HELO here\r\n", 8), "250 ok\r\n");
        EXPECT_EQ(exchange(client, "DATA\r\n", 14), "354 go ahead\r\n");
        // The data phase is one unit, whatever lines it holds, up to its end marker.
        EXPECT_EQ(exchange(client, "line\r\nDATA\r\n\r\n.\r\n", 8), "250 ok\r\n");
        EXPECT_EQ(exchange(client, "QUIT\r\n", 9), "221 bye\r\n");
    }
    EXPECT_EQ(peer.exit_code(), 0);
    EXPECT_EQ(read_file(transcript_path), "HELO here\r\nDATA\r\nline\r\nDATA\r\n\r\n.\r\nQUIT\r\n");
}

TEST_F(peer_program_test, DecodesScriptedRepliesAndCloses)
{
    // The compiler takes one level of backslashes and the peer the other: four in this source
    // reach the peer as two and are sent as one.
    peer_program peer(
        {address, transcript_path, "220-one\\r\\n220 two\\r\\n", "250 back\\\\slash\\n", "close"});
    ASSERT_EQ(peer.first_line(), "ready");
    {
        loopback_client client(address);
        EXPECT_EQ(client.hear(18), "220-one\r\n220 two\r\n");
        EXPECT_EQ(exchange(client, "HELO here\r\n", 15), "250 back\\slash\n");
        // "close" takes the turn that would have answered this line, so the line is in the
        // transcript though no reply comes.
        client.say("MAIL FROM:<a@b>\r\n");
        EXPECT_EQ(client.read_end(), stream_end::closed);
    }
    EXPECT_EQ(peer.exit_code(), 0);
    EXPECT_EQ(read_file(transcript_path), "HELO here\r\nMAIL FROM:<a@b>\r\n");
}

TEST_F(peer_program_test, SendsChunksAndEndsTurnsByWord)
{
    // The cut after the first 9 bytes splits the peer's writes, not what the client hears: still
    // 18 bytes. "+close" belongs to the 250 turn, so the connection ends without another command.
    peer_program peer(
        {address, transcript_path, "220-one\\r\\n\\|220 two\\r\\n", "250 ok\\r\\n", "+close"});
    ASSERT_EQ(peer.first_line(), "ready");
    {
        loopback_client client(address);
        EXPECT_EQ(client.hear(18), "220-one\r\n220 two\r\n");
        EXPECT_EQ(exchange(client, "HELO here\r\n", 8), "250 ok\r\n");
        EXPECT_EQ(client.read_end(), stream_end::closed);
    }
    EXPECT_EQ(peer.exit_code(), 0);
    EXPECT_EQ(read_file(transcript_path), "HELO here\r\n");
}

// The cases share one address and one transcript path, so each waits for its peer to exit before
// the next one listens there.
TEST_F(peer_program_test, EndsInsteadOfAnsweringOnceTheClientStallsOrAfterTheHeaders)
{
    {
        SCOPED_TRACE("reset");
        // "reset" stands in the greeting's place, so the client hears nothing before the reset.
        peer_program peer({address, transcript_path, "reset"});
        ASSERT_EQ(peer.first_line(), "ready");
        loopback_client client(address);
        EXPECT_EQ(client.read_end(), stream_end::reset);
        EXPECT_EQ(peer.exit_code(), 0);
    }
    {
        SCOPED_TRACE("+stall");
        peer_program peer({address, transcript_path, "220 hi\\r\\n", "354 go\\r\\n", "+stall"});
        ASSERT_EQ(peer.first_line(), "ready");
        loopback_client client(address);
        // DATA goes out before the greeting is read, so both replies, 8 bytes each, are heard
        // together.
        EXPECT_EQ(exchange(client, "DATA\r\n", 16), "220 hi\r\n354 go\r\n");
        // Far more than the socket buffers hold: the peer resets long before the end.
        EXPECT_TRUE(client.send_until_refused(std::string(64 * 1024, 'x'), 256 << 20));
        EXPECT_EQ(peer.exit_code(), 0);
        // Compares the start only: rfind from position 0 can match nowhere else.
        EXPECT_EQ(read_file(transcript_path).rfind("DATA\r\n", 0), 0u);
    }
    {
        SCOPED_TRACE("+close-after-headers");
        // These line ends are real CR LF bytes, which the peer's decoding passes through
        // unchanged.
        peer_program peer(
            {address, transcript_path, "220 hi\r\n", "354 go\r\n", "+close-after-headers"});
        ASSERT_EQ(peer.first_line(), "ready");
        loopback_client client(address);
        EXPECT_EQ(exchange(client, "DATA\r\n", 16), "220 hi\r\n354 go\r\n");
        // The header block and the first body bytes in one write: the peer keeps only the
        // block, and what follows meets a reset.
        const std::string message = "Subject: x\r\n\r\nbody" + std::string(64 * 1024, 'x');
        EXPECT_TRUE(client.send_until_refused(message, 256 << 20));
        EXPECT_EQ(peer.exit_code(), 0);
        EXPECT_EQ(read_file(transcript_path), "DATA\r\nSubject: x\r\n\r\n");
    }
}

TEST_F(peer_program_test, RefusesBadUsage)
{
    // Refused in turn: no transcript path, an ending with no turn before it, and a second ending
    // for a turn that "close" has already ended.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{address}, {address, transcript_path, "+close"},
          {address, transcript_path, "close", "+reset"}}) {
        SCOPED_TRACE(arguments.back());
        peer_program peer(arguments);
        EXPECT_EQ(peer.exit_code(), 64);
    }
}

}  // namespace

// The library inside processes that are not ordinary: a daemon with its standard streams
// closed, a program whose output reader has gone, a server that forks while jobs run, a log
// file that is a FIFO. Each caller is a child process of the test's own; whatever its
// process is like, the job delivers the message byte for byte and the caller lives on.
#include "dialogue/dialogue.h"
#include "support/mail_sink.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "wire_checks.h"
#include "zintra.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address(0);
const std::string SINK_ADDRESS = unique_loopback_address(1);

// A child that has not ended by then hangs: a sending job takes milliseconds.
constexpr std::chrono::milliseconds CHILD_DEADLINE = 20s;

// How a child process ended, and what it wrote to the standard output it was given.
struct child_run {
    bool ended = false;  // false: still running at the deadline, and killed
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string output;
};

std::ostream& operator<<(std::ostream& out, const child_run& run)
{
    if (!run.ended) return out << "the child hung";
    if (run.signal != 0) return out << "the child was killed by signal " << run.signal;
    return out << "the child exited with " << run.exit_code;
}

// Runs `work` in a child process whose standard output is a pipe read here; its exit code
// is what `work` returns.
template <typename Work>
child_run run_in_child(Work work)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    std::fflush(stdout);  // or the child would write the parent's buffer again
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        _exit(work());
    }
    close(output[1]);

    child_run run;
    const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
    const auto left = [&] {
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count()));
    };
    pollfd readable{output[0], POLLIN, 0};
    char buffer[4096];
    while (poll(&readable, 1, left()) > 0) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);

    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (left() == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(5ms);
    }
    run.ended = true;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

expected_trace delivered_trace()
{
    expected_trace trace = greeted(ADDRESS);
    trace.mail_from(SENDER).rcpt_to(RECIPIENT).data().headers(false).line("Sending body");
    return trace.end_of_data().line("Saying goodbye");
}

std::string delivered_transcript()
{
    return whole_transcript(header_block(SENDER, RECIPIENT, "Greetings", false) + "Hello\r\n\r\n");
}

// True once `path` holds `text`; false after the child's deadline.
bool wait_for_text(const char* path, std::string_view text)
{
    const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
    while (read_file(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class caller_process_test : public trace_test {};

TEST_F(caller_process_test, ClosedStandardStreamsChangeNothingOnTheWire)
{
    // Were the socket to take a closed stream's number, the trace written to that stream
    // would go into the connection.
    const struct {
        const char* label;
        std::vector<int> closed;
    } rows[] = {
        {"standard input", {STDIN_FILENO}},
        {"standard output", {STDOUT_FILENO}},
        {"standard error", {STDERR_FILENO}},
        {"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        scripted_peer peer(ADDRESS);
        const child_run run = run_in_child([&] {
            for (const int stream : row.closed) close(stream);
            return mail_request{ADDRESS}.send();
        });
        EXPECT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
        EXPECT_EQ(row_workspace.log_text(), delivered_trace().text());
    }
}

TEST_F(caller_process_test, StandardOutputWithoutAReaderDoesNotEndTheCaller)
{
    // The caller's standard output is a pipe whose reader has gone, and SIGPIPE is at its
    // default, which ends the process. The lines are lost there and kept in the log.
    const struct {
        const char* label;
        int run_async;
        bool caller_blocks_sigpipe;
    } rows[] = {
        {"synchronous", 0, false},
        {"background", 1, false},
        // The signal must be neither left pending nor let through once the mask returns.
        {"the caller blocks SIGPIPE itself", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        scripted_peer peer(ADDRESS);
        const child_run run = run_in_child([&] {
            int broken[2];
            if (pipe(broken) != 0) return 100;
            close(broken[0]);
            dup2(broken[1], STDOUT_FILENO);
            close(broken[1]);
            std::signal(SIGPIPE, SIG_DFL);
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            if (row.caller_blocks_sigpipe) sigprocmask(SIG_BLOCK, &pipe_signal, nullptr);

            mail_request request{ADDRESS};
            request.run_async = row.run_async;
            const int result = request.send();
            if (row.run_async && !wait_for_text("zintra.txt", "Saying goodbye\n")) return 101;
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE)) return 102;  // left pending for the caller
            return result;
        });
        EXPECT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
        EXPECT_EQ(row_workspace.log_text(), delivered_trace().text());
    }
}

TEST_F(caller_process_test, ChildForkedWhileJobsTraceCanSend)
{
    // The parent forks at random moments while background jobs write their traces; a child
    // that inherited a trace lock held by one of those threads would wait for it for ever.
    constexpr int CHILDREN = 30;
    constexpr int JOBS_BEFORE_EACH_FORK = 3;
    mail_sink sink(SINK_ADDRESS);
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> pause_us(0, 1500);
    for (int child = 0; child < CHILDREN; ++child) {
        SCOPED_TRACE("child " + std::to_string(child));
        mail_request background{SINK_ADDRESS};
        background.run_async = 1;
        for (int job = 0; job < JOBS_BEFORE_EACH_FORK; ++job) ASSERT_EQ(background.send(), SEND_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        const child_run run = run_in_child([] { return mail_request{SINK_ADDRESS}.send(); });
        EXPECT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
    }
    ASSERT_TRUE(sink.wait_for_finished(CHILDREN * (JOBS_BEFORE_EACH_FORK + 1)));
    for (const std::string& transcript : sink.take_transcripts())
        EXPECT_TRUE(same_bytes(transcript, delivered_transcript()));
}

TEST_F(caller_process_test, FifoAsTheLogFileDoesNotStopTheJob)
{
    // Nobody reads the FIFO: the lines go to standard output only, as when the log cannot
    // be opened.
    ASSERT_EQ(mkfifo("zintra.txt", 0600), 0);
    scripted_peer peer(ADDRESS);
    const child_run run = run_in_child([] { return mail_request{ADDRESS}.send(); });
    EXPECT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
    EXPECT_EQ(run.output, delivered_trace().text());
    ASSERT_TRUE(peer.wait_for_close());
    EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
}

}  // namespace
}  // namespace zintra::test

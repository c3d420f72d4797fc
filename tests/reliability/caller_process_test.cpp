// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The library inside processes that are not ordinary: a daemon with its standard streams
// closed, a program whose output reader has gone, a server that forks while jobs run, a log
// file that is a FIFO. Each caller is a child process of the test's own; whatever its
// process is like, the job delivers the message byte for byte and the caller lives on.
#include "dialogue/dialogue.h"
#include "support/emulator.h"
#include "support/fifo_writer.h"
#include "support/loopback_socket.h"
#include "support/mail_sink.h"
#include "support/process_state.h"
#include "support/random_bytes.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "support/transparency_model.h"
#include "support/wire_checks.h"
#include "zintra.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/net.h>
#include <list>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <pthread.h>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// This program is linked with close and sigtimedwait wrapped (-Wl,--wrap), so that a thread
// can cancel itself just before either call: a moment that no other thread could time.
enum class cancelled_before { nothing, close, sigtimedwait };
thread_local cancelled_before cancel_before = cancelled_before::nothing;

void cancel_self_before(cancelled_before call)
{
    if (cancel_before != call) return;
    cancel_before = cancelled_before::nothing;
    pthread_cancel(pthread_self());
}

}  // namespace

extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd)
{
    cancel_self_before(cancelled_before::close);
    return __real_close(fd);
}

extern "C" int __real_sigtimedwait(const sigset_t* set, siginfo_t* info, const timespec* wait);
extern "C" int __wrap_sigtimedwait(const sigset_t* set, siginfo_t* info, const timespec* wait)
{
    cancel_self_before(cancelled_before::sigtimedwait);
    return __real_sigtimedwait(set, info, wait);
}

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address(0);
const std::string SINK_ADDRESS = unique_loopback_address(1);

// A child that has not ended by then hangs: a sending job takes milliseconds.
constexpr std::chrono::milliseconds CHILD_DEADLINE = 20s;
// ...and one that reads a gigabyte from a file that never ends takes seconds.
constexpr std::chrono::milliseconds ENDLESS_FILE_DEADLINE = 60s;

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

// A child process that runs `work` once let go, with a pipe read here as its standard
// output, and exits with what `work` returns. It can be forked before the test starts its
// own threads (a peer, say), so that it inherits no lock that one of them holds: the C
// library takes care of its own locks around fork(), the sanitizers' runtimes do not.
class child_process {
public:
    template <typename Work>
    explicit child_process(Work work)
    {
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0 || pipe2(output_, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        std::fflush(stdout);  // or the child would write the parent's buffer again
        pid_ = fork();
        if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
        if (pid_ == 0) {
            dup2(output_[1], STDOUT_FILENO);
            close(output_[0]);
            close(output_[1]);
            close(go[1]);
            char signal;
            if (read(go[0], &signal, 1) != 1) _exit(103);
            close(go[0]);
            _exit(work());
        }
        close(go[0]);
        go_ = go[1];
        close(output_[1]);
    }
    ~child_process()
    {
        if (!reaped_) run();
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }

    // Lets the child go, for a test that acts while it runs.
    void start();
    // True once the child has written `text` to its standard output; false when it closes
    // that first, or after the child's deadline.
    bool wait_for_output(std::string_view text);
    // Lets the child go, if it has not yet, and waits for it to end, up to `deadline`.
    child_run run(std::chrono::milliseconds deadline = CHILD_DEADLINE);

private:
    // Takes in what the child has written, waiting until `deadline` for it; false once the
    // child has closed its standard output, or at the deadline.
    bool read_output(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int go_ = -1;
    int output_[2] = {-1, -1};
    std::string output_read_;
    bool reaped_ = false;
};

void child_process::start()
{
    if (go_ < 0) return;
    (void)!write(go_, "g", 1);
    close(go_);
    go_ = -1;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())
               .count()));
}

bool child_process::read_output(std::chrono::steady_clock::time_point deadline)
{
    pollfd readable{output_[0], POLLIN, 0};
    if (poll(&readable, 1, milliseconds_until(deadline)) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(output_[0], buffer, sizeof buffer);
    if (got <= 0) return false;
    output_read_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool child_process::wait_for_output(std::string_view text)
{
    const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
    while (output_read_.find(text) == std::string::npos)
        if (!read_output(deadline)) return false;
    return true;
}

child_run child_process::run(std::chrono::milliseconds deadline_after)
{
    start();
    const auto deadline = std::chrono::steady_clock::now() + deadline_after;
    while (read_output(deadline)) {
    }
    close(output_[0]);
    reaped_ = true;

    child_run run;
    run.output = output_read_;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (milliseconds_until(deadline) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(5ms);
    }
    run.ended = true;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

expected_trace delivered_trace() { return greeted(ADDRESS).text_delivery(); }

std::string delivered_transcript() { return whole_transcript(default_message()); }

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

// Starts the peer, lets the child send to it, and checks that the server and the log got
// what an ordinary caller's job gives them.
void expect_ordinary_delivery(child_process& child, const trace_workspace& workspace)
{
    scripted_peer peer(ADDRESS);
    const child_run run = child.run();
    EXPECT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
    EXPECT_EQ(workspace.log_text(), delivered_trace().text());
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
        child_process child([&] {
            for (const int stream : row.closed) close(stream);
            return mail_request{ADDRESS}.send();
        });
        expect_ordinary_delivery(child, row_workspace);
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
        bool caller_raises_sigpipe;  // one of its own pending when it calls
    } rows[] = {
        {"synchronous", 0, false, false},
        {"background", 1, false, false},
        // The signal must be neither left pending nor let through once the mask returns.
        {"the caller blocks SIGPIPE itself", 0, true, false},
        // The job takes back the signals its own writes raise, but the caller's stays.
        {"the caller blocks SIGPIPE and has one pending", 0, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        child_process child([&] {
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
            if (row.caller_raises_sigpipe) raise(SIGPIPE);

            mail_request request{ADDRESS};
            request.run_async = row.run_async;
            const int result = request.send();
            if (row.run_async && !wait_for_text("zintra.txt", "Saying goodbye\n")) return 101;
            sigset_t pending;
            sigpending(&pending);
            // Pending for the caller: only the one it raised itself.
            if ((sigismember(&pending, SIGPIPE) == 1) != row.caller_raises_sigpipe) return 102;
            return result;
        });
        expect_ordinary_delivery(child, row_workspace);
    }
}

TEST_F(caller_process_test, WhatTheCallerPrintedComesBeforeTheTrace)
{
    // Standard output is a pipe, so stdio holds what the caller prints until its buffer
    // fills; a text without a line end stays there even on a line-buffered stream.
    const std::string printed = "Mailing the report... ";
    child_process host([&] {
        std::fputs(printed.c_str(), stdout);
        return mail_request{ADDRESS}.send();
    });
    scripted_peer peer(ADDRESS);
    const child_run run = host.run();
    EXPECT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
    EXPECT_EQ(run.output, printed + delivered_trace().text());
}

TEST_F(caller_process_test, FifoAsTheLogFileDoesNotStopTheJob)
{
    // Nobody reads the FIFO: the lines go to standard output only, as when the log cannot
    // be opened.
    ASSERT_EQ(mkfifo("zintra.txt", 0600), 0);
    child_process child([] { return mail_request{ADDRESS}.send(); });
    scripted_peer peer(ADDRESS);
    const child_run run = child.run();
    EXPECT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
    EXPECT_EQ(run.output, delivered_trace().text());
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
}

TEST_F(caller_process_test, LogThatIsASymbolicLinkIsNotWritten)
{
    // In a folder that others may write to, a zintra.txt planted as a link would have the
    // trace appended to a file of their choosing, or a file made where it points, as the
    // host's user. The trace goes to standard output alone, and the link stays as it was.
    const std::string targets_text = "the target's own text\n";
    const struct {
        const char* label;
        bool target_exists;
    } rows[] = {
        {"a link to a file", true},
        {"a link to nothing", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        const std::filesystem::path target = row_workspace.directory() / "target.txt";
        if (row.target_exists) write_file(target, targets_text);
        ASSERT_EQ(symlink(target.c_str(), "zintra.txt"), 0);
        scripted_peer peer(ADDRESS);
        EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_OK);
        ASSERT_TRUE(peer.wait_for_close());
        EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
        EXPECT_EQ(row_workspace.captured_stdout(), delivered_trace().text());
        if (row.target_exists) {
            EXPECT_EQ(read_file(target), targets_text);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        EXPECT_TRUE(std::filesystem::is_symlink("zintra.txt"));
    }
}


// --- Hosts that block, fork, cancel and take signals ------------------------------------

// True when `process`, a child of this one, has ended but not yet been waited for.
bool has_ended(pid_t process)
{
    // The state follows the command name, which ends with the line's last parenthesis.
    const std::string status = read_file("/proc/" + std::to_string(process) + "/stat");
    const std::size_t name_end = status.rfind(')');
    return name_end == std::string::npos || status.compare(name_end, 3, ") Z") == 0;
}

// Says that a row which watches a thread's system call is left out under emulation, and why.
void left_out_under_emulation(const char* row)
{
    std::printf("left out: %s (%s)\n", row, NO_THREADS_UNDER_EMULATION);
}

// A system call that a thread waits in: its number, and its first argument where that tells
// (the descriptor written to, or the call that socketcall makes).
struct system_call {
    long number;
    long first_argument = -1;
};

constexpr system_call writing_to(int fd) { return {SYS_write, fd}; }

// The socket calls that a job waits in, as the C library makes them: on 32-bit x86 and IBM
// Z through socketcall, whose first argument names the call (<linux/net.h>); elsewhere
// each through a system call of its own, recv as recvfrom where there is no recv (x86_64,
// arm64).
#if defined(__i386__) || defined(__s390x__)
constexpr system_call CONNECTING{SYS_socketcall, SYS_CONNECT};
constexpr system_call RECEIVING{SYS_socketcall, SYS_RECV};
#elif defined(SYS_recv)
constexpr system_call CONNECTING{SYS_connect};
constexpr system_call RECEIVING{SYS_recv};
#else
constexpr system_call CONNECTING{SYS_connect};
constexpr system_call RECEIVING{SYS_recvfrom};
#endif

// True once a thread of `process` (this one unless named) waits inside `call`; false after
// the child's deadline. The kernel shows each thread's system call, with its arguments, in
// /proc/PID/task/*/syscall (which an emulator does not: see NO_THREADS_UNDER_EMULATION). It
// holds one descriptor at a time, so that of two closed standard streams, one is always
// free for the job's descriptors.
bool some_thread_waits_in(system_call call, pid_t process = getpid())
{
    char waiting[32];
    if (call.first_argument < 0) std::snprintf(waiting, sizeof waiting, "%ld ", call.number);
    else std::snprintf(waiting, sizeof waiting, "%ld 0x%lx ", call.number, call.first_argument);
    const std::filesystem::path threads = "/proc/" + std::to_string(process) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_ended(process)) return false;
        std::vector<std::filesystem::path> tasks;
        for (const auto& task : std::filesystem::directory_iterator(threads))
            tasks.push_back(task.path() / "syscall");
        for (const auto& task : tasks)
            if (read_file(task).rfind(waiting, 0) == 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Makes standard output a pipe that nobody reads, already full, so that the next write to it
// waits for ever; false when that cannot be set up.
bool standard_output_full_and_unread()
{
    int unread[2];
    if (pipe(unread) != 0 || dup2(unread[1], STDOUT_FILENO) < 0) return false;
    close(unread[1]);  // unread[0] stays open, so writes wait rather than fail
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (write(STDOUT_FILENO, filler.data(), filler.size()) > 0) {
    }
    const bool full = errno == EAGAIN;
    fcntl(STDOUT_FILENO, F_SETFL, flags);
    return full;
}

// Port 25 of `address` with its accept queue full, so that the system drops a client's SYN:
// the client's connect waits, and tries again after a second or so. Once let through (the
// listener closed), the client's next try meets whichever server listens there then.
class connection_held_back {
public:
    explicit connection_held_back(const std::string& address)
        : listener_(listen_on_port_25(address, accepting::blocking, BACKLOG, "held back"))
    {
        for (int filler = 0; filler <= BACKLOG; ++filler) fillers_.emplace_back(address);
    }
    ~connection_held_back() { let_through(); }
    connection_held_back(const connection_held_back&) = delete;
    connection_held_back& operator=(const connection_held_back&) = delete;

    void let_through()
    {
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        fillers_.clear();
    }

private:
    // The queue holds one more than the backlog; a backlog of 0 would have the system send
    // the fillers SYN cookies, which it may be set not to.
    static constexpr int BACKLOG = 1;

    int listener_;
    std::list<loopback_client> fillers_;
};

TEST_F(caller_process_test, ForkWhileAJobHoldsTheTraceLockLeavesTheChildFreeToSend)
{
    if (UNDER_EMULATION) GTEST_SKIP() << NO_THREADS_UNDER_EMULATION;
    // A background job waits on the caller's standard output, a pipe that nobody drains,
    // and holds the trace's lock meanwhile. The caller's own fork() (a forking server, say)
    // must not wait for it, and the child, whose copy of the lock no thread of its own holds,
    // can send at once with a standard output of its own.
    child_process host([] {
        if (!standard_output_full_and_unread()) return 100;
        mail_request background{ADDRESS};
        background.run_async = 1;
        if (background.send() != SEND_OK) return 101;
        if (!some_thread_waits_in(writing_to(STDOUT_FILENO))) return 102;
        const pid_t child = fork();
        if (child < 0) return 103;
        if (child == 0) {
            // One that waited for the lock would wait for ever, and hold the test's output.
            alarm(std::chrono::duration_cast<std::chrono::seconds>(CHILD_DEADLINE).count() / 2);
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(104);
            _exit(mail_request{ADDRESS}.send());
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 105;
        return WEXITSTATUS(status);
    });
    scripted_peer peer(ADDRESS);
    const child_run run = host.run();
    ASSERT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
}


// Makes standard output a pipe whose reader has gone, so that a write to it fails with EPIPE
// and raises SIGPIPE; false when that cannot be set up.
bool standard_output_without_reader()
{
    int broken[2];
    if (pipe(broken) != 0) return false;
    close(broken[0]);
    const bool moved = dup2(broken[1], STDOUT_FILENO) >= 0;
    close(broken[1]);
    return moved;
}

enum class standard_output { as_given, full_and_unread, without_reader };

bool make_standard_output(standard_output kind)
{
    switch (kind) {
    case standard_output::full_and_unread: return standard_output_full_and_unread();
    case standard_output::without_reader: return standard_output_without_reader();
    case standard_output::as_given: break;
    }
    return true;
}

TEST_F(caller_process_test, CancelledSendingThreadEndsAndTheHostGoesOn)
{
    // There are no time-outs, so a host that needs one runs the synchronous call in a worker
    // thread and cancels it when it gives up. The thread ends as asked, wherever it waits,
    // with its socket, files, locks and memory released on the way out, and the process goes
    // on: it can print, and send again. A cancellation that comes while a destructor makes a
    // call that takes one is held off to the thread's next such point: acted on inside the
    // destructor, it would end the process. The worker cancels itself at those moments.
    const struct {
        const char* label;
        standard_output output;
        system_call waits_in;     // cancelled from outside once it waits in this call...
        cancelled_before moment;  // ...or by itself just before this one
        bool connects;
    } rows[] = {
        {"waiting for the greeting, which never comes", standard_output::as_given, RECEIVING,
         cancelled_before::nothing, true},
        {"waiting to write a trace line", standard_output::full_and_unread,
         writing_to(STDOUT_FILENO), cancelled_before::nothing, false},
        {"as a trace line's log file is closed", standard_output::as_given, {0},
         cancelled_before::close, false},
        {"as the signal that a write to a pipe without a reader raised is taken back",
         standard_output::without_reader, {0}, cancelled_before::sigtimedwait, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer takes the stack of a thread cancelled inside write() for one
        // written below its frames (a false report that it names itself); the plain build
        // runs the row.
        if (row.output == standard_output::full_and_unread) continue;
#endif
        if (UNDER_EMULATION && row.waits_in.number != 0) {
            left_out_under_emulation(row.label);
            continue;
        }
        child_process host([&row] {
            const int output = dup(STDOUT_FILENO);
            if (!make_standard_output(row.output)) return 99;
            const std::size_t descriptors = open_descriptors();
            const std::size_t heap = heap_in_use();
            pthread_t worker;
            const auto send = [](void* moment) -> void* {
                cancel_before = *static_cast<const cancelled_before*>(moment);
                mail_request{ADDRESS}.send();
                return nullptr;
            };
            void* const moment = const_cast<cancelled_before*>(&row.moment);
            if (pthread_create(&worker, nullptr, send, moment) != 0) return 100;
            if (row.waits_in.number != 0) {
                if (!some_thread_waits_in(row.waits_in)) return 101;
                pthread_cancel(worker);
            }
            void* ended = nullptr;
            if (pthread_join(worker, &ended) != 0 || ended != PTHREAD_CANCELED) return 102;
            if (open_descriptors() != descriptors) return 103;
            if (heap_in_use() > heap + heap_noise()) return 104;
            if (ftrylockfile(stdout) != 0) return 105;  // left locked by the cancelled write
            funlockfile(stdout);
            sigset_t pending;
            if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) == 1) return 106;
            return dup2(output, STDOUT_FILENO) < 0 ? 107 : 0;
        });
        scripted_peer peer(ADDRESS, {stay_silent()});
        const child_run run = host.run();
        EXPECT_TRUE(run.ended && run.exit_code == 0) << run;
        // Held at a trace line, the job never connects.
        if (row.connects) {
            EXPECT_TRUE(peer.wait_for_close()) << "the job's connection is left open";
        }
    }
}


// Runs zintra-unloading-host (unloading_host.c) on the built libzintra.so in place of the
// child: it loads and unloads the library as a plug-in host does.
int run_unloading_host(std::vector<std::string> host_arguments)
{
    host_arguments.insert(host_arguments.begin(), ZINTRA_LIBRARY);
    std::vector<std::string> arguments = command_running(ZINTRA_UNLOADING_HOST, host_arguments);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
}

TEST_F(caller_process_test, HostThatUnloadsTheLibraryWhileAJobRunsLivesOn)
{
    if (UNDER_EMULATION) GTEST_SKIP() << NO_THREADS_UNDER_EMULATION;
    // The host unloads the library as soon as the background job has started. The job's
    // connection is held back until the host has said so, so the job certainly still runs
    // the library's code then; once let through, it goes on and delivers.
    child_process host([] { return run_unloading_host({"background", ADDRESS}); });
    connection_held_back server(ADDRESS);
    host.start();
    ASSERT_TRUE(host.wait_for_output("host: unloaded the library\n")) << host.run();
    ASSERT_TRUE(some_thread_waits_in(CONNECTING, host.pid())) << host.run();
    server.let_through();
    scripted_peer peer(ADDRESS);
    const child_run run = host.run();
    ASSERT_TRUE(run.ended && run.exit_code == 0) << run;
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
}

TEST_F(caller_process_test, LoadingSendingAndUnloadingLeavesNothingBehind)
{
    constexpr int ROUNDS = 200;
    mail_sink sink(SINK_ADDRESS);
    const child_run run =
        child_process([] {
            return run_unloading_host({"rounds", std::to_string(ROUNDS), SINK_ADDRESS});
        }).run();
    EXPECT_TRUE(run.ended && run.exit_code == 0) << run << "\n" << run.output.substr(
        std::min(run.output.size(), run.output.rfind("host: after the first round")));
    ASSERT_TRUE(sink.wait_for_finished(ROUNDS)) << "not every message arrived";
    for (const std::string& transcript : sink.take_transcripts())
        EXPECT_TRUE(same_bytes(transcript, delivered_transcript()));
}


// --- Signals whose handlers do not restart what they interrupt --------------------------

constexpr auto SIGNAL_INTERVAL = 5ms;
constexpr auto PIPE_PAUSE = 10ms;
constexpr auto GREETING_PAUSE = 200ms;
// Long enough for a job to get to the open of its file well before the writer opens its end.
constexpr auto FIFO_OPENED_AFTER = 300ms;

void count_signal(int) {}

// From now on SIGALRM comes every 5 ms, to a handler installed without SA_RESTART, as
// Python and many daemons install theirs: every system call that waits meanwhile (a read of
// a pipe, an open of a FIFO, a write to a full pipe, a connect) fails with EINTR.
bool interrupted_every_few_milliseconds()
{
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    const auto interval =
        std::chrono::duration_cast<std::chrono::microseconds>(SIGNAL_INTERVAL).count();
    const itimerval timer{{0, interval}, {0, interval}};
    return sigaction(SIGALRM, &action, nullptr) == 0 &&
           setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

// How the writer's end of a pipe behaves when the pipe is full.
enum class when_full { write_waits, write_fails };  // the latter: O_NONBLOCK, EAGAIN

// Standard output as a small pipe, full to begin with, that a thread of this process drains
// a little at a time, `piece` bytes at a time, as a busy reader would: every trace line meets
// a full pipe. The thread blocks SIGALRM, which so interrupts the writer.
class slowly_drained_standard_output {
public:
    explicit slowly_drained_standard_output(when_full full = when_full::write_waits,
                                            std::size_t piece = 64)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
        fcntl(ends[1], F_SETPIPE_SZ, FILLER);
        const std::string filler(FILLER, 'x');
        if (write(ends[1], filler.data(), filler.size()) != FILLER ||
            dup2(ends[1], STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot fill standard output");
        close(ends[1]);
        if (full == when_full::write_fails)
            fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        reader_ = ends[0];
        sigset_t alarm, previous;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &previous);
        thread_ = std::thread([this, piece] {
            std::vector<char> buffer(piece);
            for (ssize_t got = 1; got > 0;) {
                std::this_thread::sleep_for(PIPE_PAUSE);
                if ((got = read(reader_, buffer.data(), buffer.size())) > 0)
                    drained_.append(buffer.data(), static_cast<std::size_t>(got));
            }
        });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~slowly_drained_standard_output() { finish(); }
    slowly_drained_standard_output(const slowly_drained_standard_output&) = delete;
    slowly_drained_standard_output& operator=(const slowly_drained_standard_output&) = delete;

    // Closes standard output, and once the thread has drained it, what was written to it.
    std::string finish()
    {
        if (thread_.joinable()) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            close(null);
            thread_.join();
            close(reader_);
        }
        return drained_.substr(std::min(drained_.size(), FILLER));
    }

private:
    static constexpr std::size_t FILLER = 4096;  // the smallest pipe there is, one page

    int reader_ = -1;
    std::string drained_;
    std::thread thread_;
};

TEST_F(caller_process_test, SignalsThatDoNotRestartDoNotFailTheJob)
{
    // Files come through FIFOs whose writers open them late and pause between pieces, so
    // that the job's open and its reads wait; standard output waits for its reader; the
    // server greets late, or takes a second to let the connection through. Every wait is
    // interrupted many times over.
    const std::string piped = pseudo_random_bytes(100 * 1024, 18);
    const expected_trace attached = [] {
        expected_trace trace = greeted(ADDRESS);
        trace.mail_from(SENDER).rcpt_to(RECIPIENT).data().headers(true).line("Sending body");
        return trace.end_of_data().line("Saying goodbye");
    }();
    const std::string text_only =
        header_block(SENDER, RECIPIENT, "Greetings", false) + "Hello\r\n\r\n";
    const struct {
        const char* label;
        const char* body_file;
        const char* attachments;
        bool slow_standard_output;
        std::string trace;
        std::string content;
        std::vector<peer_turn> script = {};
        bool connection_held_back = false;  // until the job waits in connect
    } rows[] = {
        {"body file through a FIFO", "body.fifo", nullptr, false,
         [] {
             expected_trace trace = greeted(ADDRESS);
             trace.mail_from(SENDER).rcpt_to(RECIPIENT).data().headers(false);
             trace.line("Sending body").line("Sending file");
             return trace.end_of_data().line("Saying goodbye").text();
         }(),
         header_block(SENDER, RECIPIENT, "Greetings", false) + "Hello\r\n\r\n" +
             transparent(piped)},
        {"attachment through a FIFO", nullptr, "attached.fifo", false, attached.text(),
         header_block(SENDER, RECIPIENT, "Greetings", true) + "Hello\r\n\r\n" +
             attachment_section({part("attached.fifo", piped)})},
        {"trace to a standard output that waits for its reader", nullptr, nullptr, true,
         delivered_trace().text(), text_only},
        {"a greeting that comes late", nullptr, nullptr, false, delivered_trace().text(),
         text_only, {reply_in_chunks({"", std::string(PEER_GREETING)}, GREETING_PAUSE)}},
        {"a connection that the server lets through after a second", nullptr, nullptr, false,
         delivered_trace().text(), text_only, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (UNDER_EMULATION && row.connection_held_back) {
            left_out_under_emulation(row.label);
            continue;
        }
        const trace_workspace row_workspace;
        child_process host([&] {
            std::optional<slowly_drained_standard_output> output;
            if (row.slow_standard_output) output.emplace();
            if (!interrupted_every_few_milliseconds()) return 100;
            mail_request request{ADDRESS};
            request.body_file = row.body_file;
            request.attachments = row.attachments;
            const int result = request.send();
            if (output) write_file("drained.txt", output->finish());
            return result;
        });
        const char* fifo = row.body_file ? row.body_file : row.attachments;
        std::optional<fifo_writer> writer;
        if (fifo != nullptr) writer.emplace(fifo, piped, 4096, PIPE_PAUSE, FIFO_OPENED_AFTER);
        if (row.connection_held_back) {
            connection_held_back server(ADDRESS);
            host.start();
            EXPECT_TRUE(some_thread_waits_in(CONNECTING, host.pid()))
                << "the job is not connecting";
        }
        scripted_peer peer(ADDRESS, row.script);
        const child_run run = host.run();
        ASSERT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
        ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
        EXPECT_TRUE(same_bytes(peer.transcript(), whole_transcript(row.content)));
        EXPECT_EQ(row_workspace.log_text(), row.trace);
        EXPECT_EQ(row.slow_standard_output ? read_file("drained.txt") : run.output, row.trace);
        if (writer) {
            EXPECT_TRUE(writer->wrote_all());
        }
    }
}

TEST_F(caller_process_test, NonBlockingStandardOutputGetsEveryLineWhole)
{
    // Some hosts (Node.js) make their piped standard output non-blocking, so that a write to
    // it fails with EAGAIN while the pipe is full. A trace line waits for room, as it does on a
    // blocking output, and what the caller printed before still comes first and whole. The
    // jobs' lines fill the pipe a few times over; it takes them a page at a time, once the
    // reader has drained the page before.
    constexpr int JOBS = 10;
    constexpr std::size_t READ_PIECE = 512;
    const std::string printed = "Mailing the reports... ";
    child_process host([&] {
        slowly_drained_standard_output output(when_full::write_fails, READ_PIECE);
        std::fputs(printed.c_str(), stdout);
        for (int job = 0; job < JOBS; ++job)
            if (mail_request{SINK_ADDRESS}.send() != SEND_OK) return 100;
        write_file("drained.txt", output.finish());
        return 0;
    });
    mail_sink sink(SINK_ADDRESS);
    const child_run run = host.run();
    ASSERT_TRUE(run.ended && run.exit_code == 0) << run;
    std::string expected = printed;
    for (int job = 0; job < JOBS; ++job) expected += greeted(SINK_ADDRESS).text_delivery().text();
    EXPECT_EQ(read_file("drained.txt"), expected);
    ASSERT_TRUE(sink.wait_for_finished(JOBS));
}


// --- Signals meant for the host ---------------------------------------------------------

// Where the host's SIGALRM handler ran: on the host's main thread or on any other.
std::atomic<int> alarms_on_main_thread{0};
std::atomic<int> alarms_elsewhere{0};
pid_t main_thread_id = 0;
// How long the host's main thread blocks SIGALRM at a time, and leaves it open.
constexpr auto ALARM_BLOCKED_SLICE = 1ms;
// Background jobs that run while the host's timer goes off.
constexpr int JOBS_UNDER_A_TIMER = 50;

void count_alarm_by_thread(int)
{
    (gettid() == main_thread_id ? alarms_on_main_thread : alarms_elsewhere)++;
}

TEST_F(caller_process_test, SignalsMeantForTheHostNeverRunOnAJobThread)
{
    // A host's timer raises SIGALRM every millisecond for the process while 50 background
    // jobs run. Its main thread blocks the signal half of the time, as a host does around
    // work that its handler must not interrupt; the system hands a signal that comes then to
    // any other thread that takes it, and a host's handler that runs on a thread it does not
    // know (an interpreter's, say) may crash the process. Every one waits for the main thread.
    child_process host([this] {
        main_thread_id = gettid();
        struct sigaction action {};
        action.sa_handler = count_alarm_by_thread;
        sigemptyset(&action.sa_mask);
        const itimerval timer{{0, 1000}, {0, 1000}};
        if (sigaction(SIGALRM, &action, nullptr) != 0 ||
            setitimer(ITIMER_REAL, &timer, nullptr) != 0)
            return 100;
        sigset_t alarm, before, after;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_SETMASK, nullptr, &before);
        for (int job = 0; job < JOBS_UNDER_A_TIMER; ++job) {
            mail_request background{SINK_ADDRESS};
            background.run_async = 1;
            if (background.send() != SEND_OK) return 101;
        }
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        for (int signal = 1; signal < SIGRTMAX; ++signal)  // the caller's mask stays its own
            if (sigismember(&before, signal) != sigismember(&after, signal)) return 102;

        const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
        while (!workspace.wait_for_log("Saying goodbye", JOBS_UNDER_A_TIMER, 0ms)) {
            if (std::chrono::steady_clock::now() > deadline) return 103;
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            std::this_thread::sleep_for(ALARM_BLOCKED_SLICE);
            pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
            std::this_thread::sleep_for(ALARM_BLOCKED_SLICE);
        }
        const itimerval stopped{};
        setitimer(ITIMER_REAL, &stopped, nullptr);
        write_file("alarms.txt", std::to_string(alarms_elsewhere) + " of " +
                                     std::to_string(alarms_elsewhere + alarms_on_main_thread) +
                                     " on other threads");
        return alarms_elsewhere == 0 && alarms_on_main_thread > 0 ? 0 : 104;
    });
    mail_sink sink(SINK_ADDRESS);
    const child_run run = host.run();
    ASSERT_TRUE(run.ended && run.exit_code == 0) << run << ": " << read_file("alarms.txt");
    ASSERT_TRUE(sink.wait_for_finished(JOBS_UNDER_A_TIMER));
    for (const std::string& transcript : sink.take_transcripts())
        EXPECT_TRUE(same_bytes(transcript, delivered_transcript()));
}

bool perl_has_ffi() { return std::system("perl -MFFI::Platypus -e 1 2>/dev/null") == 0; }

// Whether this machine's Perl can call into the built library: not one of another processor.
bool perl_loads_the_library()
{
    const std::string probe =
        std::string("perl -MFFI::Platypus -e 'FFI::Platypus->new(api => 2, lib => $ARGV[0])"
                    "->function(send_email => [], \"int\")' ") +
        ZINTRA_LIBRARY + " 2>/dev/null";
    return std::system(probe.c_str()) == 0;
}

TEST_F(caller_process_test, PerlHostWithATimerOutlivesItsBackgroundJobs)
{
    // ffi_host.pl: Perl's handler of the host's SIGALRM, run on a job's thread, would take
    // the interpreter of a thread that has none, and end the process.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a library built with a sanitizer loads only into a program built with it";
#endif
    if (!perl_has_ffi()) GTEST_SKIP() << "needs Perl's FFI::Platypus (libffi-platypus-perl)";
    if (!perl_loads_the_library())
        GTEST_SKIP() << "this machine's Perl loads no library of another processor";
    mail_sink sink(SINK_ADDRESS);
    const child_run run = child_process([] {
                              const std::string jobs = std::to_string(JOBS_UNDER_A_TIMER);
                              execlp("perl", "perl", ZINTRA_FFI_HOST, ZINTRA_LIBRARY,
                                     SINK_ADDRESS.c_str(), jobs.c_str(), nullptr);
                              return 127;
                          }).run();
    ASSERT_TRUE(run.ended && run.exit_code == 0) << run;
    EXPECT_NE(run.output.find("host: "), std::string::npos) << run.output;
    ASSERT_TRUE(sink.wait_for_finished(JOBS_UNDER_A_TIMER));
    for (const std::string& transcript : sink.take_transcripts())
        EXPECT_TRUE(same_bytes(transcript, delivered_transcript()));
}

// The signals that `thread`, of this process, blocks: the SigBlk line of its status, a hex
// mask with bit N - 1 for signal N.
sigset_t blocked_signals_of(pid_t thread)
{
    const std::string status = read_file("/proc/self/task/" + std::to_string(thread) + "/status");
    const std::size_t at = status.find("SigBlk:\t");
    const unsigned long long mask =
        at == std::string::npos ? 0 : std::stoull(status.substr(at + 8), nullptr, 16);
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal = 1; signal <= 64; ++signal)
        if (mask & (1ULL << (signal - 1))) sigaddset(&signals, signal);
    return signals;
}

TEST_F(caller_process_test, JobThreadBlocksTheHostsSignalsButNotTheFaultsItRaises)
{
    // A fault (SIGSEGV and its kin, or a sandbox's SIGSYS) goes to the thread that caused it,
    // and one that it blocks ends the process without the host's handler: a crash handler
    // must still see it. Every other signal is the host's, and blocked.
    if (UNDER_EMULATION) GTEST_SKIP() << NO_THREADS_UNDER_EMULATION;
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    const int hosts[] = {SIGALRM, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2,
                         SIGPIPE, SIGIO,   SIGWINCH, SIGRTMIN + 3};
    child_process host([&] {
        const pid_t main_thread = gettid();
        mail_request background{ADDRESS};
        background.run_async = 1;
        if (background.send() != SEND_OK) return 100;
        if (!some_thread_waits_in(RECEIVING)) return 101;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const pid_t thread = std::stoi(task.path().filename());
            if (thread == main_thread) continue;
            const sigset_t blocked = blocked_signals_of(thread);
            for (const int fault : faults)
                if (sigismember(&blocked, fault)) return 110 + fault;
            for (const int signal : hosts)
                if (!sigismember(&blocked, signal)) return 150 + signal;
        }
        return 0;
    });
    scripted_peer peer(ADDRESS, {stay_silent()});
    const child_run run = host.run();
    EXPECT_TRUE(run.ended && run.exit_code == 0) << run;
}


// --- Peers that vanish -------------------------------------------------------------------

// The keep-alive timings of a test's own network namespace: an idle connection is probed
// after KEEP_ALIVE_IDLE, then every KEEP_ALIVE_INTERVAL, and given up after KEEP_ALIVE_PROBES
// probes without an answer: about 5 s after the last byte from the peer.
constexpr auto KEEP_ALIVE_IDLE = 2s;
constexpr auto KEEP_ALIVE_INTERVAL = 1s;
constexpr int KEEP_ALIVE_PROBES = 3;
// A vanished peer is given up within this, after its last byte: the probes' time and a
// margin for a busy machine.
constexpr auto GIVEN_UP_WITHIN = 15s;
// A server that lives, but answers the end of the data phase only after this.
constexpr auto SLOW_ANSWER = 20s;
constexpr std::chrono::milliseconds VANISHING_PEER_DEADLINE = 60s;

bool command_succeeds(const std::string& command) { return std::system(command.c_str()) == 0; }

// Moves the calling thread, and the threads it starts from then on, into a network namespace
// of their own with the loopback interface up and the short keep-alive timings; false when
// the process may not make one (only root may).
bool private_network_with_short_keep_alive()
{
    if (unshare(CLONE_NEWNET) != 0) return false;
    const std::pair<const char*, long> timings[] = {
        {"tcp_keepalive_time", std::chrono::seconds(KEEP_ALIVE_IDLE).count()},
        {"tcp_keepalive_intvl", std::chrono::seconds(KEEP_ALIVE_INTERVAL).count()},
        {"tcp_keepalive_probes", KEEP_ALIVE_PROBES},
    };
    try {
        // The settings of /proc/sys/net are those of the namespace of the thread that writes.
        for (const auto& [name, value] : timings)
            write_file(std::string("/proc/sys/net/ipv4/") + name, std::to_string(value));
    } catch (const std::exception&) {
        return false;
    }
    return command_succeeds("ip link set lo up");
}

// True once every byte that this namespace's client of port 25 has sent is acknowledged, so
// that nothing of its own is in flight and the system retransmits nothing; false after the
// child's deadline. /proc/net/tcp shows each socket's unacknowledged bytes (tx_queue).
bool sent_bytes_acknowledged()
{
    const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream sockets(read_file("/proc/net/tcp"));
        std::string line;
        std::getline(sockets, line);  // the heading
        while (std::getline(sockets, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            if (remote.size() > 5 && remote.compare(remote.size() - 5, 5, ":0019") == 0 &&
                queues.rfind("00000000:", 0) == 0)
                return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// From now on this namespace drops every packet that a server on port 25 sends: as far as
// its clients can tell, its host has vanished.
bool server_packets_dropped()
{
    return command_succeeds(
        "nft 'add table inet vanished { chain out { type filter hook output priority 0; "
        "tcp sport 25 drop; }; }'");
}

bool nftables_installed() { return command_succeeds("nft --version >/dev/null 2>&1"); }

enum class after_the_message { server_vanishes, server_answers_late };

// A host in a network namespace of its own sends a message to a peer there, which takes in
// the whole message and then either vanishes or answers late. The job's result; 99 where
// the host may not have the namespace. The time from the end of the message until the job
// ended is written to took.txt, in milliseconds.
int send_to_a_peer_that(after_the_message then)
{
    if (!private_network_with_short_keep_alive()) return 99;
    const peer_turn answer_to_the_message =
        then == after_the_message::server_vanishes
            ? stay_silent()
            : reply_in_chunks({"", std::string(PEER_OK)}, SLOW_ANSWER);
    scripted_peer peer(ADDRESS, {reply(std::string(PEER_GREETING)), reply(std::string(PEER_OK)),
                                 reply(std::string(PEER_OK)), reply(std::string(PEER_OK)),
                                 reply(std::string(PEER_GO_AHEAD)), answer_to_the_message});
    int result = -1;
    std::chrono::steady_clock::time_point ended;
    std::thread job([&] {
        result = mail_request{ADDRESS}.send();
        ended = std::chrono::steady_clock::now();
    });
    const bool waiting = peer.wait_until_received("\r\n.\r\n") && sent_bytes_acknowledged();
    const auto message_taken = std::chrono::steady_clock::now();
    if (waiting && then == after_the_message::server_vanishes && !server_packets_dropped())
        return 98;  // the job waits on for ever
    job.join();
    if (!waiting) return 97;
    write_file("took.txt", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              ended - message_taken)
                                              .count()));
    return result;
}

TEST_F(caller_process_test, PeerThatVanishesWhileTheJobWaitsEndsItWhenKeepAliveGivesUp)
{
    // The server's host vanishes once it has the whole message, before it answers: its
    // packets are dropped both ways, as far as the job can tell, and nothing of the job's is
    // in flight, so no retransmission would ever end the wait. The system's keep-alive
    // probes go unanswered, and the job ends with 5 in the time they take.
    if (!nftables_installed()) GTEST_SKIP() << "needs nft (nftables) to drop the packets";
    child_process host([] { return send_to_a_peer_that(after_the_message::server_vanishes); });
    const child_run run = host.run(VANISHING_PEER_DEADLINE);
    if (run.ended && run.exit_code == 99) GTEST_SKIP() << "a network namespace needs root";
    ASSERT_TRUE(run.ended && run.exit_code == SEND_CONNECTION_LOST) << run;
    const std::chrono::milliseconds took(std::stol(read_file("took.txt")));
    EXPECT_LT(took, GIVEN_UP_WITHIN) << took.count() << " ms";
    const std::vector<std::string> lines = workspace.log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Sending end-of-message marker");
    EXPECT_EQ(lines.back(), "recv_to_char() Winsock error #10060");  // ETIMEDOUT
}

TEST_F(caller_process_test, PeerThatLivesButAnswersLateKeepsTheJobWaiting)
{
    // Keep-alive is no time-out: the probes of a peer that lives are answered, and the job
    // waits for its answer as long as it takes.
    child_process host([] { return send_to_a_peer_that(after_the_message::server_answers_late); });
    const child_run run = host.run(VANISHING_PEER_DEADLINE);
    if (run.ended && run.exit_code == 99) GTEST_SKIP() << "a network namespace needs root";
    ASSERT_TRUE(run.ended && run.exit_code == SEND_OK) << run;
    // Past the time in which a peer that had vanished would have been given up.
    const std::chrono::milliseconds took(std::stol(read_file("took.txt")));
    EXPECT_GT(took, GIVEN_UP_WITHIN) << took.count() << " ms";
    EXPECT_EQ(workspace.log_text(), delivered_trace().text());
}


// --- Files that never end ----------------------------------------------------------------

constexpr long PEAK_MEMORY_KB = 2L << 20;  // 2 GiB

// Ends the process with 121 as soon as its resident memory passes PEAK_MEMORY_KB, so that a
// job whose memory grows without bound fails its test rather than the machine. A thread of
// its own polls /proc/self/statm; getrusage afterwards tells of a peak between two polls.
void end_past_peak_memory()
{
    std::thread([] {
        const long page_kb = sysconf(_SC_PAGESIZE) / 1024;
        for (;;) {
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            long size = 0, resident = 0;
            const bool read = statm && std::fscanf(statm, "%ld %ld", &size, &resident) == 2;
            if (statm) std::fclose(statm);
            if (read && resident * page_kb > PEAK_MEMORY_KB) _exit(121);
            std::this_thread::sleep_for(10ms);
        }
    }).detach();
}

bool peak_memory_within_bound()
{
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss < PEAK_MEMORY_KB;
}

TEST_F(caller_process_test, FileThatNeverEndsFailsTheJobWithinBoundedMemory)
{
    // /dev/zero cannot tell its size and never ends: it is read up to the limit for such
    // files, 1 GiB, and then fails as running out of memory for that input does.
    const struct {
        const char* label;
        const char* body_file;
        const char* attachments;
        file_not_held expected;
    } rows[] = {
        {"body file", "/dev/zero", nullptr, body_file_not_held(ADDRESS)},
        {"attachment", nullptr, "/dev/zero", attachment_not_held(ADDRESS)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        child_process host([&] {
            end_past_peak_memory();
            mail_request request{ADDRESS};
            request.body_file = row.body_file;
            request.attachments = row.attachments;
            const int result = request.send();
            return peak_memory_within_bound() ? result : 120;
        });
        scripted_peer peer(ADDRESS);
        const child_run run = host.run(ENDLESS_FILE_DEADLINE);
        EXPECT_TRUE(run.ended && run.exit_code == row.expected.result) << run;
        ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
        EXPECT_EQ(peer.transcript(), row.expected.transcript);
        EXPECT_EQ(row_workspace.log_text(), row.expected.trace);
    }
}


// --- The descriptors and signals of the caller's own -----------------------------------

// A greeting that comes late, so that the job waits in its first read with the connection
// open while the caller does what the test has it do.
constexpr auto LATE_GREETING = 1s;
peer_turn late_greeting()
{
    return reply_in_chunks({"", std::string(PEER_GREETING)}, LATE_GREETING);
}

TEST_F(caller_process_test, WritesToAClosedStandardErrorNeverReachTheServer)
{
    // The library itself never writes to standard error, but its caller may while a job
    // runs: with descriptor 2 closed, the job's socket must not have taken that number. The
    // caller reads the trace from its standard output, a pipe of its own, and so opens
    // nothing that could take the number first.
    child_process host([] {
        int trace[2];
        if (pipe(trace) != 0 || dup2(trace[1], STDOUT_FILENO) < 0) return 100;
        close(trace[1]);
        close(STDERR_FILENO);
        mail_request background{ADDRESS};
        background.run_async = 1;
        if (background.send() != SEND_OK) return 101;
        const std::string_view connected =
            "Connected, waiting for welcome message from server...\n";
        std::string lines;
        char buffer[256];
        for (ssize_t got; lines.find(connected) == std::string::npos;) {
            if ((got = read(trace[0], buffer, sizeof buffer)) <= 0) return 102;
            lines.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string diagnostics = "the caller's own diagnostics\n";
        if (write(STDERR_FILENO, diagnostics.data(), diagnostics.size()) >= 0) return 103;
        return wait_for_text("zintra.txt", "Saying goodbye\n") ? 0 : 104;
    });
    scripted_peer peer(ADDRESS, {late_greeting()});
    const child_run run = host.run();
    EXPECT_TRUE(run.ended && run.exit_code == 0) << run;
    ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
    EXPECT_TRUE(same_bytes(peer.transcript(), delivered_transcript()));
}

// The targets of the descriptors that a program exec'd now holds, one a line.
std::string descriptors_of_an_exec_child()
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const char* argv[] = {"ls", "-l", "/proc/self/fd", nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, "/bin/ls", &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<std::size_t>(got));
    close(output[0]);
    if (spawned != 0) return "no ls";
    waitpid(child, nullptr, 0);
    return listing;
}

TEST_F(caller_process_test, DescriptorsMovedAboveTheStandardStreamsAreNotInherited)
{
    if (UNDER_EMULATION) GTEST_SKIP() << NO_THREADS_UNDER_EMULATION;
    // With standard input and error closed, the socket and the log file would take their
    // numbers and are moved above them. The copies are closed on exec as the originals are:
    // a program that the caller starts while a job runs holds neither.
    const struct {
        const char* label;
        bool stuck_in_a_trace_line;  // the log file is open only while a line is written
        const char* held;
    } rows[] = {
        {"the socket, while the job waits for the greeting", false, "socket:"},
        {"the log file, while a line waits for standard output", true, "zintra.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace row_workspace;
        child_process host([&] {
            // The pipe is made first, so that it takes neither closed number.
            if (row.stuck_in_a_trace_line && !standard_output_full_and_unread()) return 100;
            close(STDIN_FILENO);
            close(STDERR_FILENO);
            mail_request background{ADDRESS};
            background.run_async = 1;
            if (background.send() != SEND_OK) return 101;
            const bool waiting = row.stuck_in_a_trace_line
                                     ? some_thread_waits_in(writing_to(STDOUT_FILENO))
                                     : some_thread_waits_in(RECEIVING);
            if (!waiting) return 102;
            const std::string inherited = descriptors_of_an_exec_child();
            write_file("inherited.txt", inherited);
            if (inherited.find(row.held) != std::string::npos) return 103;
            if (row.stuck_in_a_trace_line) return 0;  // the job waits on for ever
            return wait_for_text("zintra.txt", "Saying goodbye\n") ? 0 : 104;
        });
        scripted_peer peer(ADDRESS, {late_greeting()});
        const child_run run = host.run();
        EXPECT_TRUE(run.ended && run.exit_code == 0) << run << "\n" << read_file("inherited.txt");
    }
}

}  // namespace
}  // namespace zintra::test

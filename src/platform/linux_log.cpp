// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The trace on Linux: each line to standard output and appended to zintra.txt in the
// current directory, under one lock of the process (an adaptive mutex of the GNU C library,
// made again in a child after fork), with SIGPIPE kept from the caller's process. A write
// that a signal interrupts goes on, and so does one to a non-blocking standard output that
// is full, once it has room. A log that is a symbolic link is not written.
#include "platform/linux_process.h"
#include "platform/log_paths.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <wchar.h>

namespace zintra::platform {

namespace {

// The trace's lock, made before its first use. It is held for two short writes while many
// threads may trace at once: where the system offers it, a thread that finds it taken spins
// a little before it sleeps, which spares a sleep and a wake-up for most lines.
pthread_mutex_t trace_mutex;
pthread_once_t trace_mutex_once = PTHREAD_ONCE_INIT;

void make_trace_mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&trace_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// A fork() in another thread while a job holds the lock would leave the child a copy that
// nobody releases. The lock is not taken around fork, since a job may hold it for as long as
// a standard output that nobody drains keeps its write waiting, and every fork of the
// process would wait as long; the child makes a lock of its own instead, free, as the C
// library gives it its stdio locks.
void make_trace_mutex_and_fork_handler()
{
    make_trace_mutex();
    pthread_atfork(nullptr, nullptr, make_trace_mutex);
}

class trace_lock {
public:
    trace_lock()
    {
        pthread_once(&trace_mutex_once, make_trace_mutex_and_fork_handler);
        pthread_mutex_lock(&trace_mutex);
    }
    ~trace_lock() { pthread_mutex_unlock(&trace_mutex); }
    trace_lock(const trace_lock&) = delete;
    trace_lock& operator=(const trace_lock&) = delete;
};

// Keeps SIGPIPE, which a write to a pipe whose reader has gone raises, from the caller's
// process: the signal is blocked in this thread while it writes, and one that such a write
// left pending is taken back before the caller's mask returns.
class pipe_signal_held {
public:
    pipe_signal_held()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        // Where the caller blocks SIGPIPE itself, one may be pending that is the caller's.
        caller_blocks_ = sigismember(&previous_, SIGPIPE) == 1;
        if (caller_blocks_) pending_before_ = is_pending();
    }
    ~pipe_signal_held()
    {
        if (broke_ && !pending_before_ && is_pending()) {
            const cancellation_held_off held;  // sigtimedwait takes one
            const timespec no_wait{};
            sigtimedwait(&pipe_, nullptr, &no_wait);
        }
        if (!caller_blocks_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    pipe_signal_held(const pipe_signal_held&) = delete;
    pipe_signal_held& operator=(const pipe_signal_held&) = delete;

    // Records a write that failed; only EPIPE raises the signal.
    void write_failed(int error) { broke_ = broke_ || error == EPIPE; }

private:
    static bool is_pending()
    {
        sigset_t pending;
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t pipe_;
    sigset_t previous_;
    bool caller_blocks_ = false;
    bool pending_before_ = false;
    bool broke_ = false;
};

// What a write does where a non-blocking descriptor has no room for more (EAGAIN).
enum class when_full { wait_for_room, give_up };

// Waits until `fd` can take more, or has failed so that the next write tells how; false
// with errno set when the wait itself fails.
bool wait_for_room(int fd)
{
    pollfd output{fd, POLLOUT, 0};
    while (poll(&output, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}

// Writes every byte; false with errno set on an error.
bool write_all(int fd, std::string_view bytes, when_full full)
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && full == when_full::wait_for_room && wait_for_room(fd))
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// The log file is opened and closed for every line, outside the lock: only the two writes
// must keep their order. It is opened without blocking, so that a FIFO without a reader fails
// at once, and one whose reader lags drops the line, rather than holding every job of the
// process. A zintra.txt that is a symbolic link is not followed: planted in a folder that
// others may write to, it would have the host's user append to, or create, a file of their
// choosing.
int open_log_file()
{
    constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    int fd;
    do
        fd = open(LINUX_LOG_PATH, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return above_standard_streams(fd);
}

// Standard output's stdio lock, held while a line goes out and given back however the
// writer leaves, a cancelled write included.
class stdout_locked {
public:
    stdout_locked() { flockfile(stdout); }
    ~stdout_locked() { funlockfile(stdout); }
    stdout_locked(const stdout_locked&) = delete;
    stdout_locked& operator=(const stdout_locked&) = delete;
};

bool is_non_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// Writes out what the caller has left in standard output's buffer, to `fd` where it has one;
// false with errno set on an error. stdio's flush drops what a non-blocking descriptor does
// not take at once, so there the bytes are written as a trace line is, and then dropped from
// the buffer.
bool flush_callers_output(int fd)
{
    const std::size_t pending = __fpending(stdout);
    if (pending == 0) return true;
    // A wide-oriented stream counts its pending characters in a buffer of its own.
    if (fd < 0 || fwide(stdout, 0) > 0 || !is_non_blocking(fd)) return std::fflush(stdout) == 0;
    const bool written =
        write_all(fd, std::string_view(stdout->_IO_write_base, pending), when_full::wait_for_room);
    const int error = errno;
    __fpurge(stdout);
    errno = error;
    return written;
}

// What the caller has left in standard output's buffer goes first, so that the line keeps
// its place after what the caller printed; the line itself goes past stdio, whose write drops
// what it has not written when a signal interrupts it. A line waits for room in a standard
// output that the host has made non-blocking (Node.js does), as it does in a blocking one.
// A stream without a descriptor (one of the caller's own making) takes the line through
// stdio.
void write_standard_output(std::string_view line, pipe_signal_held& signal)
{
    const stdout_locked hold;
    const int fd = fileno(stdout);
    if (!flush_callers_output(fd)) signal.write_failed(errno);
    if (fd >= 0) {
        if (!write_all(fd, line, when_full::wait_for_room)) signal.write_failed(errno);
    } else if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
               std::fflush(stdout) != 0) {
        signal.write_failed(errno);
    }
}

}  // namespace

void write_trace_line(std::string_view line)
{
    pipe_signal_held signal;
    const owned_descriptor log(open_log_file());
    const trace_lock hold;
    write_standard_output(line, signal);
    // One write at the file's end, which no other append on a local file cuts into.
    if (log.get() >= 0 && !write_all(log.get(), line, when_full::give_up))
        signal.write_failed(errno);
}

}  // namespace zintra::platform

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Threads and process state on Linux: the thread starter (pthreads), which starts a job's
// thread with the host's signals blocked, cancellation held off, and descriptors moved above
// the standard streams.
#include "platform/linux_process.h"

#include "platform/platform.h"
#include "platform/thread_start.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace zintra::platform {

void close_uncancelled(int fd)
{
    const cancellation_held_off held;
    close(fd);
}

int above_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close_uncancelled(fd);
    errno = error;
    return moved;
}

namespace {

void* run_thread(void* start)
{
    run_thread_start(start);
    return nullptr;
}

// Signals that the system raises in the thread whose instruction or system call caused
// them. Blocked there, they would end the process without the host's handler (a crash
// handler, a sandbox's SIGSYS handler that answers a system call it refused).
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Blocks every signal but the faults in the calling thread for its scope, so that a thread
// started meanwhile inherits that mask from its first instruction on: a signal sent to the
// process (a timer's SIGALRM, a SIGCHLD) never runs the host's handler on a job's thread,
// which the host does not know and whose stack may not suit the handler.
class host_signals_blocked {
public:
    host_signals_blocked()
    {
        sigset_t host_signals;
        sigfillset(&host_signals);
        for (const int fault : FAULT_SIGNALS) sigdelset(&host_signals, fault);
        pthread_sigmask(SIG_BLOCK, &host_signals, &previous_);
    }
    ~host_signals_blocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    host_signals_blocked(const host_signals_blocked&) = delete;
    host_signals_blocked& operator=(const host_signals_blocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

bool start_detached_thread(void (*entry)(void*), void* argument)
{
    return start_thread_with(entry, argument, [](thread_start* start) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const host_signals_blocked inherited;
        const int status = pthread_create(&thread, &attributes, run_thread, start);
        pthread_attr_destroy(&attributes);
        return status == 0;
    });
}

}  // namespace zintra::platform

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the Linux platform files share of the process's state: cancellation held off where
// acting on one would do harm, and descriptors kept above the standard streams and closed
// however their owner leaves.
#pragma once

#include <pthread.h>

namespace zintra::platform {

// Holds off cancellation for its scope. Calls that take a cancellation also run in
// destructors, which may not throw, and a cancellation acted on there would end the host's
// process; held off, it is acted on at the thread's next point that takes one.
class cancellation_held_off {
public:
    cancellation_held_off() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~cancellation_held_off() { pthread_setcancelstate(previous_, nullptr); }
    cancellation_held_off(const cancellation_held_off&) = delete;
    cancellation_held_off& operator=(const cancellation_held_off&) = delete;

private:
    int previous_;
};

// Closes `fd` with cancellation held off, also where no owner holds it yet: a close that
// acted on a cancellation would leave it open.
void close_uncancelled(int fd);

// A descriptor closed when it goes out of scope, the unwind of a cancelled thread included.
class owned_descriptor {
public:
    explicit owned_descriptor(int fd) : fd_(fd) {}
    ~owned_descriptor()
    {
        if (fd_ >= 0) close_uncancelled(fd_);
    }
    owned_descriptor(const owned_descriptor&) = delete;
    owned_descriptor& operator=(const owned_descriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

// A caller that has closed standard input, output or error hands their numbers to the next
// descriptor opened, and a socket or log file there would take in what the caller, or the
// trace, writes to that stream. Such a descriptor moves above them: the one to use from then
// on is returned, `fd` itself where it is above them already (or -1), otherwise a copy above
// them, or -1 with errno set where none could be made; a descriptor that moves is closed.
int above_standard_streams(int fd);

}  // namespace zintra::platform

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Threads and process state on Linux: the thread starter (pthreads), cancellation held off,
// and descriptors moved above the standard streams.
#include "platform/linux_process.h"

#include "platform/platform.h"
#include "platform/thread_start.h"

#include <cerrno>
#include <fcntl.h>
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

}  // namespace

bool start_detached_thread(void (*entry)(void*), void* argument)
{
    return start_thread_with(entry, argument, [](thread_start* start) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int status = pthread_create(&thread, &attributes, run_thread, start);
        pthread_attr_destroy(&attributes);
        return status == 0;
    });
}

}  // namespace zintra::platform

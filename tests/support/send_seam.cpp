// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/send_seam.h"

#include "support/scripted_peer.h"

#include <poll.h>
#include <sys/socket.h>

extern "C" ssize_t __real_send(int fd, const void* data, size_t size, int flags);

namespace {

thread_local bool armed = false;
thread_local int sends_left = 0;  // before the sends that wait
thread_local bool gave_up = false;

// False when the deadline came first.
bool wait_for_reset(int fd)
{
    pollfd gone{fd, 0, 0};  // POLLHUP and POLLERR are reported whatever is asked for
    const int deadline = static_cast<int>(zintra::test::PEER_DEADLINE.count());
    return poll(&gone, 1, deadline) > 0 && (gone.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

extern "C" ssize_t __wrap_send(int fd, const void* data, size_t size, int flags)
{
    if (armed && sends_left-- <= 0 && !wait_for_reset(fd)) gave_up = true;
    return __real_send(fd, data, size, flags);
}

namespace zintra::test {

sends_wait_for_reset::sends_wait_for_reset(int sends_before)
{
    armed = true;
    sends_left = sends_before;
    ::gave_up = false;
}

sends_wait_for_reset::~sends_wait_for_reset() { armed = false; }

bool sends_wait_for_reset::gave_up() const { return ::gave_up; }

}  // namespace zintra::test

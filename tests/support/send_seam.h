// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A seam in the system's send(), for a test program linked with -Wl,--wrap=send (and
// send_seam.cpp): a test can hold a send until the peer's reset has certainly arrived, so
// that the send meets a connection that is gone every time instead of now and then.
#pragma once

namespace zintra::test {

// For the calling thread, while it lives: the first `sends_before` sends go out as they
// come; each later one first waits until its socket reports that the peer has reset the
// connection (poll gives POLLHUP or POLLERR), for at most PEER_DEADLINE.
class sends_wait_for_reset {
public:
    explicit sends_wait_for_reset(int sends_before);
    ~sends_wait_for_reset();
    sends_wait_for_reset(const sends_wait_for_reset&) = delete;
    sends_wait_for_reset& operator=(const sends_wait_for_reset&) = delete;

    // True when a send found no reset within the deadline and went ahead.
    bool gave_up() const;
};

}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// TCP on port 25 of a loopback address for the test servers and their own tests: the one
// way a server here starts listening, and a bare client that talks to such a server
// without the library.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zintra::test {

inline constexpr unsigned short SMTP_PORT = 25;

// How the listener waits for clients.
enum class accepting { blocking, nonblocking };

// A socket listening on port 25 of `address`, close-on-exec and with SO_REUSEADDR, so that
// a server that follows another on the same address does not wait out TIME_WAIT. Throws
// std::invalid_argument for an address that is not IPv4 and std::system_error when it
// cannot listen, each message starting with `owner`.
int listen_on_port_25(const std::string& address, accepting mode, int backlog,
                      std::string_view owner);

// How a server's send of a reply ended.
enum class sent {
    all,      // every byte went out
    gone,     // the client has closed or reset the connection: what it no longer reads
              // does not matter
    stalled,  // the client has read nothing for `deadline`, so the rest never left
};

// Sends `bytes` on `socket` (blocking or not), waiting at most `deadline` at a time for the
// client to make room: a client that stops reading while it is still sending (a server that
// took the middle of a message for its end, and answers every line after it) would
// otherwise keep the server's send, and its own, waiting for ever.
sent send_within(int socket, std::string_view bytes, std::chrono::milliseconds deadline);

// How the server ended the stream, as the next read tells it.
enum class stream_end {
    closed,   // end of stream
    reset,    // ECONNRESET
    not_yet,  // a byte came instead, or the read failed otherwise (the patience ran out)
};

// A client connected to port 25 of `address`; throws when it cannot connect.
class loopback_client {
public:
    explicit loopback_client(const std::string& address);
    ~loopback_client();
    loopback_client(const loopback_client&) = delete;
    loopback_client& operator=(const loopback_client&) = delete;

    // Every read waits at most `patience` from now on, so a server that keeps waiting
    // fails the test instead of hanging it.
    void wait_at_most(std::chrono::milliseconds patience);

    void say(std::string_view text);
    // The next `count` bytes, fewer when the stream ends first.
    std::string hear(std::size_t count);
    // Reads one byte to tell whether the server has ended the stream, and how.
    stream_end read_end();
    // Sends `piece` over and over until a send fails; false if none has within `limit`.
    bool send_until_refused(std::string_view piece, std::size_t limit);

private:
    int socket_ = -1;
};

}  // namespace zintra::test

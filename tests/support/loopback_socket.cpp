// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace zintra::test {

namespace {

// Opens TCP sockets on port 25 of an IPv4 address, a listener for servers and a connected client
// for tests, both parsing the address through port_25_of. A setup failure closes the socket and
// throws. After that the client reports trouble only through what its calls return, and its reads
// block without limit until wait_at_most sets one.
constexpr std::size_t HEAR_BLOCK = 256;

// Only dotted IPv4 text passes, so a host name such as "localhost" throws.
sockaddr_in port_25_of(const std::string& address, std::string_view owner)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(SMTP_PORT);
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        throw std::invalid_argument(std::string(owner) + ": not an IPv4 address: " + address);
    return peer;
}

}  // namespace

sent send_within(int socket, std::string_view bytes, std::chrono::milliseconds deadline)
{
    while (!bytes.empty()) {
        const ssize_t got =
            send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (got > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return sent::gone;
        pollfd writable{socket, POLLOUT, 0};
        int ready;
        do ready = poll(&writable, 1, static_cast<int>(deadline.count()));
        while (ready < 0 && errno == EINTR);
        if (ready == 0) return sent::stalled;
    }
    return sent::all;
}

int listen_on_port_25(const std::string& address, accepting mode, int backlog,
                      std::string_view owner)
{
    const sockaddr_in local = port_25_of(address, owner);
    const int nonblocking = mode == accepting::nonblocking ? SOCK_NONBLOCK : 0;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | nonblocking, IPPROTO_TCP);
    const int on = 1;
    // The chain stops at the first call that fails, so errno is that call's. SO_REUSEADDR has to
    // be set before bind to have an effect on it.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(listener, backlog) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        if (listener >= 0) close(listener);
        throw std::system_error(error, std::generic_category(),
                                std::string(owner) + ": cannot listen on " + address + " port 25");
    }
    return listener;
}

loopback_client::loopback_client(const std::string& address)
{
    const sockaddr_in peer = port_25_of(address, "loopback_client");
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 ||
        connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        const int error = errno;
        // The destructor does not run when the constructor throws, so the socket is closed here.
        if (socket_ >= 0) close(socket_);
        throw std::system_error(error, std::generic_category(), "cannot connect to " + address);
    }
}

loopback_client::~loopback_client() { close(socket_); }

void loopback_client::wait_at_most(std::chrono::milliseconds patience)
{
    // tv_usec must stay below a million, hence the split: 1500 ms becomes 1 s and 500000 us. A
    // patience of zero turns the timeout off.
    const timeval limit{static_cast<time_t>(patience.count() / 1000),
                        static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void loopback_client::say(std::string_view text)
{
    // Without MSG_NOSIGNAL, sending to a server that has closed could end the test process with
    // SIGPIPE.
    send(socket_, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string loopback_client::hear(std::size_t count)
{
    std::string heard;
    char block[HEAR_BLOCK];
    while (heard.size() < count) {
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next read. A count of 600 asks for at most 256, 256 and 88.
        const std::size_t wanted = count - heard.size() < sizeof block ? count - heard.size()
                                                                       : sizeof block;
        const ssize_t got = recv(socket_, block, wanted, 0);
        // End of stream, a reset and a timeout all end the read, and what came before is still
        // returned.
        if (got <= 0) break;
        heard.append(block, static_cast<std::size_t>(got));
    }
    return heard;
}

stream_end loopback_client::read_end()
{
    char byte;
    const ssize_t got = recv(socket_, &byte, 1, 0);
    if (got == 0) return stream_end::closed;
    if (got < 0 && errno == ECONNRESET) return stream_end::reset;
    return stream_end::not_yet;
}

bool loopback_client::send_until_refused(std::string_view piece, std::size_t limit)
{
    // Sends can succeed for a while after the server has closed, until its reset arrives, so one
    // send proves nothing. `piece` must not be empty, or `sent` would never advance.
    for (std::size_t sent = 0; sent < limit; sent += piece.size())
        if (send(socket_, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return true;
    return false;
}

}  // namespace zintra::test

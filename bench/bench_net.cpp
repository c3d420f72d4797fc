// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "bench_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// The caller owns the returned descriptor and must close it. inet_pton takes only dotted IPv4
// text, so a host name is refused.
int connect_tcp(const char* address, std::uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", address);
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // Reported before the close below, which could overwrite errno.
        std::fprintf(stderr, "connect to %s:%u: %s\n", address, port, std::strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    const int on = 1;
    // With Nagle's algorithm off, a short command goes out at once instead of waiting for earlier
    // data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool send_whole(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by
        // default end the process.
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // send may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string read_line(int fd)
{
    // Byte by byte: these lines are few and short, and nothing after the LF may be lost.
    std::string line;
    char byte = 0;
    while (line.empty() || line.back() != '\n') {
        const ssize_t got = recv(fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        // A partial line is dropped, so a non-empty result always ends in LF.
        if (got <= 0) return {};
        line.push_back(byte);
    }
    return line;
}

bool ask_sink(const char* address, std::uint16_t control_port, const std::string& request,
              sink_counters& counters)
{
    const int fd = connect_tcp(address, control_port);
    if (fd < 0) return false;
    const bool sent = send_whole(fd, request + "\n");
    // Blocks until the sink answers. After a failed send the reply stays empty, so the parse below
    // yields false.
    const std::string reply = sent ? read_line(fd) : std::string();
    close(fd);
    return std::sscanf(reply.c_str(), "messages %lld closed %lld", &counters.messages,
                       &counters.closed_sessions) == 2;
}

}  // namespace bench

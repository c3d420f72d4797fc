// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Small blocking socket helpers shared by the benchmark's own programs: a TCP connection to
// a loopback address, whole sends, line reads, and the sink's control requests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// A connected TCP socket, or -1 with a message on standard error.
int connect_tcp(const char* address, std::uint16_t port);
bool send_whole(int fd, std::string_view data);
// Reads up to and including the next LF; empty when the peer closed first.
std::string read_line(int fd);

// Counters of the sink, as its control port reports them.
struct sink_counters {
    long long messages = 0;
    long long closed_sessions = 0;
};

// Sends one request line to the sink's control port and parses the reply; false on failure.
// "stats" answers at once, "wait-messages N" and "wait-closed N" once the count reaches N.
bool ask_sink(const char* address, std::uint16_t control_port, const std::string& request,
              sink_counters& counters);

}  // namespace bench

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The conversation with one SMTP server: connection set-up through HELO, reply reading,
// and the exchange of one command and its reply. Every step is traced before it runs;
// a failed step closes the connection and returns its result code.
#pragma once

#include "platform/platform.h"
#include "smtp/reply_reader.h"

#include <cstddef>
#include <string_view>

namespace zintra {

inline constexpr std::uint16_t SMTP_PORT = 25;

// One TCP connection to the server, closed at the latest when it goes out of scope.
class smtp_connection {
public:
    smtp_connection() = default;
    ~smtp_connection() { close(); }
    smtp_connection(const smtp_connection&) = delete;
    smtp_connection& operator=(const smtp_connection&) = delete;

    bool is_open() const { return socket_ != platform::invalid_socket; }
    platform::socket_handle socket() const { return socket_; }
    void adopt(platform::socket_handle socket);
    void close();
    bool send(std::string_view data);
    // Reads one whole reply into `reply`. False when the read failed or the server closed
    // the connection: the connection is closed then, and the trace says which.
    bool recv_to_char(reply_reader& reply);

private:
    platform::socket_handle socket_ = platform::invalid_socket;
    // Bytes that arrived after the last reply: they open the next one.
    char unread_[4096];
    std::size_t unread_begin_ = 0;
    std::size_t unread_end_ = 0;
};

// The bytes of one command: the step's argument (the host name or an address), where the
// step has one, between a prefix and a suffix, which ends with the line end.
struct smtp_command_text {
    std::string_view prefix;
    std::string_view suffix = {};

    // The longest argument whose command stays within REPLY_CAPACITY bytes, the most that a
    // command, like a reply, may take.
    constexpr std::size_t longest_argument() const
    {
        return REPLY_CAPACITY - prefix.size() - suffix.size();
    }
};

// One command of the dialogue. The trace lines are formats with at most one %s, completed
// with the step's argument where the step has one.
struct smtp_step {
    const char* step_line;
    smtp_command_text command;
    long expected_code;
    const char* refusal_line;
    int refusal_code;
};

// Logs the step, sends the command and checks the reply's code: 0, 5 or the refusal code.
int smtp_command(smtp_connection& connection, const smtp_step& step, const char* argument = "");

// Resolves the server, connects to port 25, reads the greeting and exchanges HELO:
// 0, 3, 4, 5 or 6. On 0 the connection is open.
int smtp_connect(smtp_connection& connection, const char* server);

}  // namespace zintra

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the test servers share: how the bytes a client sends split into the units that a
// server answers, and how a willing server answers each of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zintra::test {

// What a willing server answers.
inline constexpr std::string_view PEER_GREETING = "220 peer ready\r\n";
inline constexpr std::string_view PEER_OK = "250 ok\r\n";
inline constexpr std::string_view PEER_GO_AHEAD = "354 go ahead\r\n";
inline constexpr std::string_view PEER_BYE = "221 bye\r\n";

// Splits what a client sends into whole units: a command line with its LF, or, in the data
// phase, everything up to and including the line that holds a single period (RFC 5321
// section 4.1.1.4). It remembers how far it has searched, so a data phase of many megabytes
// that arrives in small reads is searched once, not once for every read.
class unit_splitter {
public:
    void append(const char* data, std::size_t size) { pending_.append(data, size); }
    // The next whole unit, taken out of the pending bytes; nothing while none is whole.
    std::optional<std::string> next(bool data_phase);

private:
    std::string pending_;
    std::size_t searched_ = 0;  // bytes at the start of pending_ known to hold no unit end
};

// The answer of a willing server to a unit: 354 to DATA, 221 to QUIT, 250 to anything else,
// the end of the data phase included.
std::string_view default_answer(std::string_view unit, bool data_phase);

// True when `answer` opens the data phase, so the next unit is the message.
bool opens_data_phase(std::string_view answer);

}  // namespace zintra::test

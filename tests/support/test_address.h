// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Loopback addresses for tests that listen on port 25. Test processes run side by side, so
// each takes addresses derived from its process id, which no other running process shares.
#pragma once

#include <string>

namespace zintra::test {

inline constexpr int ADDRESS_SLOTS = 3;

// 127.(1 + (pid >> 16) + 64 * slot).((pid >> 8) & 255).(pid & 255), for `slot` from 0 to
// ADDRESS_SLOTS - 1: a process that needs several peers at once takes one slot for each.
// Process ids stay below 2^22 on Linux, so the octets never leave their range, and the
// second octet is never 0 or 255, which keeps clear of 127.0.0.0 and 127.255.255.255.
std::string unique_loopback_address(int slot = 0);

}  // namespace zintra::test

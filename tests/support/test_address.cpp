// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/test_address.h"

#include <stdexcept>
#include <unistd.h>

namespace zintra::test {

// Spreads the process id over the last three octets and sets slots 64 apart in the second, since
// pid >> 16 reaches at most 63: pid 70000 in slot 1 gives 127.66.17.112.
std::string unique_loopback_address(int slot)
{
    if (slot < 0 || slot >= ADDRESS_SLOTS)
        throw std::out_of_range("unique_loopback_address: no such slot");
    const unsigned long pid = static_cast<unsigned long>(getpid());
    return "127." + std::to_string(1 + (pid >> 16) + 64 * static_cast<unsigned long>(slot)) + "." +
           std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255);
}

}  // namespace zintra::test

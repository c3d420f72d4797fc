// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Reproducible binary test data: the same seed always gives the same bytes.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace zintra::test {

inline std::string pseudo_random_bytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    return bytes;
}

}  // namespace zintra::test

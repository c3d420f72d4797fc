// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the paths of the base64 encoder share: the alphabet, the table of character pairs
// and the step that takes two groups through it. The portable path is in base64.cpp, which
// chooses the path for each block; each path for a processor's own instructions has a file
// of its own beside it (base64_avx2.cpp).
#pragma once

#include "common/cpu_features.h"
#include "mime/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zintra {

inline constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters for every 12 bits of input, so a group of three bytes takes two
// table reads instead of four.
struct base64_pair_table {
    std::array<char, 2 * 4096> pairs{};
    constexpr base64_pair_table()
    {
        for (int bits = 0; bits < 4096; ++bits) {
            pairs[2 * bits] = BASE64_ALPHABET[bits >> 6];
            pairs[2 * bits + 1] = BASE64_ALPHABET[bits & 63];
        }
    }
};
inline constexpr base64_pair_table BASE64_PAIRS;

// Two groups at once: the 48 bits of `bits` (the six bytes, first byte highest) become
// eight characters through four table reads.
inline void encode_two_groups(std::uint64_t bits, char* out)
{
    std::memcpy(out, &BASE64_PAIRS.pairs[2 * (bits >> 36 & 0xFFF)], 2);
    std::memcpy(out + 2, &BASE64_PAIRS.pairs[2 * (bits >> 24 & 0xFFF)], 2);
    std::memcpy(out + 4, &BASE64_PAIRS.pairs[2 * (bits >> 12 & 0xFFF)], 2);
    std::memcpy(out + 6, &BASE64_PAIRS.pairs[2 * (bits & 0xFFF)], 2);
}

// The eight bytes at `in` as one number, the first byte highest.
inline std::uint64_t load_big_endian(const std::uint8_t* in)
{
    std::uint64_t word;
    std::memcpy(&word, in, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

#ifdef ZINTRA_HAS_AVX2_CODE
// The full lines of `left` bytes, with AVX2; advances `in` and `left` past them. Call it
// only when processor_has_avx2() says so.
char* encode_lines_avx2(const std::uint8_t*& in, std::int32_t& left, char* out);
#endif

}  // namespace zintra

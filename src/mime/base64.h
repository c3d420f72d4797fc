// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Base64 (RFC 2045 alphabet) in lines of 72 characters, each followed by CR LF. Every call
// of the block encoder starts a fresh line, so a block of a multiple of 54 bytes ends with
// a full line, and its output equals that of the whole input encoded in one piece.
#pragma once

#include <cstdint>

namespace zintra {

inline constexpr int BASE64_LINE_LENGTH = 72;
inline constexpr int BASE64_LINE_INPUT = 54;  // bytes of input that fill one line

// The output room that `count` input bytes need, line ends included.
constexpr std::int64_t base64_encoded_size(std::int64_t count)
{
    const std::int64_t characters = 4 * ((count + 2) / 3);
    return characters + 2 * ((characters + BASE64_LINE_LENGTH - 1) / BASE64_LINE_LENGTH);
}

// Encodes `count` bytes into `output`, which must hold base64_encoded_size(count) bytes,
// and returns the number of bytes written. The output is not NUL-terminated.
// Full lines go through AVX2 where the processor has it.
std::int32_t base64_encode_block(const std::uint8_t* input, char* output, std::int32_t count);

}  // namespace zintra

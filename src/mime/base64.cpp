// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The portable base64 encoder, and the choice of path for each block.
#include "mime/base64.h"

#include "mime/base64_paths.h"

#include <cstring>

namespace zintra {

// One group's four characters; `padding` (0, 1 or 2) says how many of them are "=", and the
// bytes that a short group lacks are passed as 0. Full groups inside lines go through the
// pair table; this form ends a part's last line.
void base64_encode_group(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, int padding,
                         char* output)
{
    output[0] = BASE64_ALPHABET[b0 >> 2];
    output[1] = BASE64_ALPHABET[(b0 & 0x03) << 4 | b1 >> 4];
    output[2] = padding == 2 ? '=' : BASE64_ALPHABET[(b1 & 0x0F) << 2 | b2 >> 6];
    output[3] = padding >= 1 ? '=' : BASE64_ALPHABET[b2 & 0x3F];
}

namespace {

// One full group through the pair table.
inline void encode_full_group(const std::uint8_t* in, char* out)
{
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, &BASE64_PAIRS.pairs[2 * (bits >> 12)], 2);
    std::memcpy(out + 2, &BASE64_PAIRS.pairs[2 * (bits & 0xFFF)], 2);
}

// One full line: 54 bytes in, 72 characters and CR LF out. Eight-byte reads take six bytes
// each; the last one is taken from two bytes earlier, so no read passes the line's end.
inline char* encode_line(const std::uint8_t* in, char* out)
{
    for (int pair = 0; pair < 8; ++pair)
        encode_two_groups(load_big_endian(in + 6 * pair) >> 16, out + 8 * pair);
    encode_two_groups(load_big_endian(in + 46) & 0xFFFFFFFFFFFF, out + 64);
    out[BASE64_LINE_LENGTH] = '\r';
    out[BASE64_LINE_LENGTH + 1] = '\n';
    return out + BASE64_LINE_LENGTH + 2;
}

// The groups of a last, short line.
char* encode_last_line(const std::uint8_t* input, std::int32_t left, char* out)
{
    for (; left >= 3; left -= 3, input += 3, out += 4) encode_full_group(input, out);
    if (left == 2) {
        base64_encode_group(input[0], input[1], 0, 1, out);
        out += 4;
    } else if (left == 1) {
        base64_encode_group(input[0], 0, 0, 2, out);
        out += 4;
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

}  // namespace

// The block encoder without processor-specific instructions, as used where they are missing.
std::int32_t base64_encode_block_portable(const std::uint8_t* input, char* output,
                                          std::int32_t count)
{
    if (count <= 0) return 0;
    char* out = output;
    std::int32_t left = count;
    for (; left >= BASE64_LINE_INPUT; left -= BASE64_LINE_INPUT, input += BASE64_LINE_INPUT)
        out = encode_line(input, out);
    if (left > 0) out = encode_last_line(input, left, out);
    return static_cast<std::int32_t>(out - output);
}

std::int32_t base64_encode_block(const std::uint8_t* input, char* output, std::int32_t count)
{
#ifdef ZINTRA_HAS_AVX2_CODE
    if (count >= BASE64_LINE_INPUT && processor_has_avx2()) {
        char* out = encode_lines_avx2(input, count, output);
        if (count > 0) out = encode_last_line(input, count, out);
        return static_cast<std::int32_t>(out - output);
    }
#endif
    return base64_encode_block_portable(input, output, count);
}

}  // namespace zintra

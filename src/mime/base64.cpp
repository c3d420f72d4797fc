#include "mime/base64.h"

#include <array>
#include <cstring>

namespace zintra {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters for every 12 bits of input, so a group of three bytes takes two
// table reads instead of four.
struct pair_table {
    std::array<char, 2 * 4096> pairs{};
    constexpr pair_table()
    {
        for (int bits = 0; bits < 4096; ++bits) {
            pairs[2 * bits] = ALPHABET[bits >> 6];
            pairs[2 * bits + 1] = ALPHABET[bits & 63];
        }
    }
};
constexpr pair_table PAIRS;

inline void encode_full_group(const std::uint8_t* in, char* out)
{
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, &PAIRS.pairs[2 * (bits >> 12)], 2);
    std::memcpy(out + 2, &PAIRS.pairs[2 * (bits & 0xFFF)], 2);
}

// Two groups at once: the 48 bits of `bits` (the six bytes, first byte highest) become
// eight characters through four table reads.
inline void encode_two_groups(std::uint64_t bits, char* out)
{
    std::memcpy(out, &PAIRS.pairs[2 * (bits >> 36 & 0xFFF)], 2);
    std::memcpy(out + 2, &PAIRS.pairs[2 * (bits >> 24 & 0xFFF)], 2);
    std::memcpy(out + 4, &PAIRS.pairs[2 * (bits >> 12 & 0xFFF)], 2);
    std::memcpy(out + 6, &PAIRS.pairs[2 * (bits & 0xFFF)], 2);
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

}  // namespace

void base64_encode_group(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, int padding,
                         char* output)
{
    output[0] = ALPHABET[b0 >> 2];
    output[1] = ALPHABET[(b0 & 0x03) << 4 | b1 >> 4];
    output[2] = padding == 2 ? '=' : ALPHABET[(b1 & 0x0F) << 2 | b2 >> 6];
    output[3] = padding >= 1 ? '=' : ALPHABET[b2 & 0x3F];
}

std::int32_t base64_encode_block(const std::uint8_t* input, char* output, std::int32_t count)
{
    if (count <= 0) return 0;
    char* out = output;
    std::int32_t left = count;
    for (; left >= BASE64_LINE_INPUT; left -= BASE64_LINE_INPUT, input += BASE64_LINE_INPUT)
        out = encode_line(input, out);

    if (left > 0) {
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
    }
    return static_cast<std::int32_t>(out - output);
}

}  // namespace zintra

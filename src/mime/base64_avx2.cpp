// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Full base64 lines with AVX2, by the vector method that Wojciech Muła and Daniel Lemire
// published (2018): bytes are spread so that each 32-bit word holds one group, multiplies
// move the four 6-bit values of a group into four bytes, and a byte shuffle maps each value
// to its character. Compiled for every x86 build; base64.cpp calls it only where the
// processor has AVX2.
#include "mime/base64_paths.h"

#ifdef ZINTRA_HAS_AVX2_CODE

namespace zintra {

namespace {

// 24 bytes at `in` to their 32 characters. Reads exactly those 24 bytes: the upper half
// of the vector is loaded from in + 8, and its groups start 4 bytes into it.
ZINTRA_AVX2 inline __m256i characters_of_24(const std::uint8_t* in)
{
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8)), 1);
    // Per group of three bytes b0 b1 b2, the word b1 b0 b2 b1 (lowest byte first).
    const __m256i spread = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14));
    // Shifted right by 10 and 6, the two words give the first and third value in their low
    // bytes; shifted left by 4 and 8, the second and fourth in their high bytes. The bits
    // above each value are cleared at the end.
    const __m256i right = _mm256_mulhi_epu16(spread, _mm256_set1_epi32(0x04000040));
    const __m256i left = _mm256_mullo_epi16(spread, _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_and_si256(
        _mm256_blendv_epi8(right, left, _mm256_set1_epi16(static_cast<short>(0xFF00))),
        _mm256_set1_epi8(0x3F));  // one 6-bit value per byte, in order

    // The offset from value to character is the same within each range of the alphabet:
    // 0-25 "A-Z", 26-51 "a-z", 52-61 "0-9", 62 "+", 63 "/". Each value gets an index into a
    // table of those offsets: 0 for 0-25, 1 for 26-51, 2-11 for digits, 12 and 13.
    const __m256i offsets = _mm256_setr_epi8(
        'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0,  //
        'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
    const __m256i past_upper_case = _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25));  // -1 or 0
    const __m256i index = _mm256_sub_epi8(_mm256_subs_epu8(values, _mm256_set1_epi8(51)),
                                          past_upper_case);
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
}

ZINTRA_AVX2 inline void store_32(char* out, __m256i characters)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), characters);
}

inline void store_line_end(char* out) { std::memcpy(out, "\r\n", 2); }

// Four full lines, 216 bytes in and 296 out, as nine vectors of 32 characters. Line ends
// fall 8, 16 and 24 characters into the third, fifth and seventh vector: such a vector is
// stored two bytes further on, for its characters after the line end, and then again in
// place for those before it, and the CR LF goes between.
ZINTRA_AVX2 inline void encode_four_lines(const std::uint8_t* in, char* out)
{
    store_32(out, characters_of_24(in));
    store_32(out + 32, characters_of_24(in + 24));

    const __m256i third = characters_of_24(in + 48);
    store_32(out + 66, third);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 64), _mm256_castsi256_si128(third));
    store_line_end(out + 72);

    store_32(out + 98, characters_of_24(in + 72));

    const __m256i fifth = characters_of_24(in + 96);
    store_32(out + 132, fifth);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 130), _mm256_castsi256_si128(fifth));
    store_line_end(out + 146);

    store_32(out + 164, characters_of_24(in + 120));

    const __m256i seventh = characters_of_24(in + 144);
    store_32(out + 198, seventh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 196), _mm256_castsi256_si128(seventh));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 212), _mm256_extracti128_si256(seventh, 1));
    store_line_end(out + 220);

    store_32(out + 230, characters_of_24(in + 168));
    store_32(out + 262, characters_of_24(in + 192));
    store_line_end(out + 294);
}

// One full line: two vectors and the last six bytes through the table.
ZINTRA_AVX2 inline char* encode_line_avx2(const std::uint8_t* in, char* out)
{
    store_32(out, characters_of_24(in));
    store_32(out + 32, characters_of_24(in + 24));
    encode_two_groups(load_big_endian(in + 46) & 0xFFFFFFFFFFFF, out + 64);
    store_line_end(out + BASE64_LINE_LENGTH);
    return out + BASE64_LINE_LENGTH + 2;
}

}  // namespace

ZINTRA_AVX2 char* encode_lines_avx2(const std::uint8_t*& in, std::int32_t& left, char* out)
{
    constexpr std::int32_t FOUR_LINES = 4 * BASE64_LINE_INPUT;
    constexpr std::int32_t FOUR_LINES_OUT = 4 * (BASE64_LINE_LENGTH + 2);
    for (; left >= FOUR_LINES; left -= FOUR_LINES, in += FOUR_LINES, out += FOUR_LINES_OUT)
        encode_four_lines(in, out);
    for (; left >= BASE64_LINE_INPUT; left -= BASE64_LINE_INPUT, in += BASE64_LINE_INPUT)
        out = encode_line_avx2(in, out);
    return out;
}

}  // namespace zintra

#endif  // ZINTRA_HAS_AVX2_CODE

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// SMTP transparency with AVX2. Seen a byte at a time, the encoding only ever adds bytes in
// front of an input byte, and which ones depends on that byte and the one before it alone:
//   a CR in front of an LF that does not follow a CR (a lone LF),
//   an LF in front of any other byte that follows a CR (the end of a lone CR's line),
//   a period in front of a period that follows a CR or an LF (a line's first period).
// The last two can meet at one byte, which then gets LF and period in that order. So the
// bytes are compared with the bytes one before them, 32 at a time, and the runs between
// the places that take an addition are copied in bulk. Compiled for every x86 build;
// transparency.cpp calls it only where the processor has AVX2.
#include "smtp/transparency_paths.h"

#ifdef ZINTRA_HAS_AVX2_CODE

#include <cstdint>
#include <cstring>

namespace zintra {

namespace {

struct addition {
    char bytes[2];
    std::uint8_t length;
};

// Indexed by: 1 for the LF, 2 for the period, 4 for the CR.
constexpr addition ADDITIONS[8] = {{{0, 0}, 0},      {{'\n', 0}, 1}, {{'.', 0}, 1},
                                   {{'\n', '.'}, 2}, {{'\r', 0}, 1}, {{0, 0}, 0},
                                   {{0, 0}, 0},      {{0, 0}, 0}};

ZINTRA_AVX2 inline __m256i load_32(const char* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

ZINTRA_AVX2 inline void store_32(char* to, __m256i bytes)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

// For 32 bytes at `at`: the places that take an addition as a bit mask, and the index
// into ADDITIONS of each byte in `kinds`.
ZINTRA_AVX2 inline std::uint32_t places_of_32(const char* at, std::uint8_t* kinds)
{
    const __m256i bytes = load_32(at);
    const __m256i before = load_32(at - 1);
    const __m256i is_lf = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'));
    const __m256i after_cr = _mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r'));
    const __m256i after_line_end =
        _mm256_or_si256(after_cr, _mm256_cmpeq_epi8(before, _mm256_set1_epi8('\n')));
    const __m256i cr_in_front = _mm256_andnot_si256(after_cr, is_lf);
    const __m256i lf_in_front = _mm256_andnot_si256(is_lf, after_cr);
    const __m256i period_in_front =
        _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.')), after_line_end);
    const __m256i kind = _mm256_or_si256(
        _mm256_and_si256(lf_in_front, _mm256_set1_epi8(1)),
        _mm256_or_si256(_mm256_and_si256(period_in_front, _mm256_set1_epi8(2)),
                        _mm256_and_si256(cr_in_front, _mm256_set1_epi8(4))));
    store_32(reinterpret_cast<char*>(kinds), kind);
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(kind, _mm256_setzero_si256())));
}

}  // namespace

ZINTRA_AVX2 const char* encode_blocks_avx2(const char* at, const char* end, char*& out,
                                           const char* out_end)
{
    std::uint8_t kinds[AVX2_BLOCK];
    char* to = out;
    while (end - at >= AVX2_INPUT_AHEAD && out_end - to >= AVX2_OUTPUT_AHEAD) {
        std::uint64_t places = places_of_32(at, kinds);
        places |= std::uint64_t{places_of_32(at + 32, kinds + 32)} << 32;
        // Each run is copied with a whole block's stores; the next run's stores overwrite
        // what lies beyond it.
        unsigned copied = 0;
        while (places != 0) {
            const auto place = static_cast<unsigned>(__builtin_ctzll(places));
            store_32(to, load_32(at + copied));
            store_32(to + 32, load_32(at + copied + 32));
            to += place - copied;
            const addition& add = ADDITIONS[kinds[place]];
            std::memcpy(to, add.bytes, 2);
            to += add.length;
            copied = place;
            places &= places - 1;
        }
        store_32(to, load_32(at + copied));
        store_32(to + 32, load_32(at + copied + 32));
        to += AVX2_BLOCK - copied;
        at += AVX2_BLOCK;
    }
    out = to;
    return at;
}

}  // namespace zintra

#endif  // ZINTRA_HAS_AVX2_CODE

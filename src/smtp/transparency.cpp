// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "smtp/transparency.h"

#include "common/cpu_features.h"

#include <cstdint>
#include <cstring>

namespace zintra {

namespace {

// The first CR or LF at or after `from`, or `end`.
const char* next_line_end(const char* from, const char* end)
{
    for (; from < end; ++from)
        if (*from == '\r' || *from == '\n') return from;
    return end;
}

char* put_line_end(char* to)
{
    to[0] = '\r';
    to[1] = '\n';
    return to + 2;
}

#ifdef ZINTRA_HAS_AVX2_CODE

// Seen a byte at a time, the encoding only ever adds bytes in front of an input byte, and
// which ones depends on that byte and the one before it alone:
//   a CR in front of an LF that does not follow a CR (a lone LF),
//   an LF in front of any other byte that follows a CR (the end of a lone CR's line),
//   a period in front of a period that follows a CR or an LF (a line's first period).
// The last two can meet at one byte, which then gets LF and period in that order. So the
// bytes are compared with the bytes one before them, 32 at a time, and the runs between
// the places that take an addition are copied in bulk.
struct addition {
    char bytes[2];
    std::uint8_t length;
};

// Indexed by: 1 for the LF, 2 for the period, 4 for the CR.
constexpr addition ADDITIONS[8] = {{{0, 0}, 0},      {{'\n', 0}, 1}, {{'.', 0}, 1},
                                   {{'\n', '.'}, 2}, {{'\r', 0}, 1}, {{0, 0}, 0},
                                   {{0, 0}, 0},      {{0, 0}, 0}};

// Blocks of 64 bytes, as two vectors: few enough loop ends per line that the ones the
// processor mispredicts stay cheap.
constexpr std::ptrdiff_t BLOCK = 64;
// A block reads up to 127 bytes past its start (the run after its last addition), and
// writes up to 192 bytes past where its output starts.
constexpr std::ptrdiff_t INPUT_AHEAD = 2 * BLOCK;
constexpr std::ptrdiff_t OUTPUT_AHEAD = 4 * BLOCK;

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

// Encodes whole blocks from `at`, whose byte before must be readable and already encoded,
// for as long as the input and the room at `to` last; returns where it stopped. The byte
// before each block is taken from the text, so every CR of it is written at once; the
// caller holds back one that ends what was encoded.
ZINTRA_AVX2 const char* encode_blocks_avx2(const char* at, const char* end, char*& out,
                                           const char* out_end)
{
    std::uint8_t kinds[BLOCK];
    char* to = out;
    while (end - at >= INPUT_AHEAD && out_end - to >= OUTPUT_AHEAD) {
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
        to += BLOCK - copied;
        at += BLOCK;
    }
    out = to;
    return at;
}

#endif  // ZINTRA_HAS_AVX2_CODE

}  // namespace

char* transparency_encoder::encode_runs(const char* at, const char* end, char* to)
{
    while (at < end) {
        if (pending_cr_) {
            // A CR ends its line whether or not an LF follows it.
            pending_cr_ = false;
            to = put_line_end(to);
            line_start_ = true;
            if (*at == '\n') {
                ++at;
                continue;
            }
        }
        const char byte = *at;
        if (byte == '\r') {
            pending_cr_ = true;
            ++at;
            continue;
        }
        if (byte == '\n') {
            to = put_line_end(to);
            line_start_ = true;
            ++at;
            continue;
        }
        if (line_start_ && byte == '.') *to++ = '.';
        const char* const line_end = next_line_end(at, end);
        std::memcpy(to, at, static_cast<std::size_t>(line_end - at));
        to += line_end - at;
        line_start_ = false;
        at = line_end;
    }
    return to;
}

std::size_t transparency_encoder::encode(std::string_view text, char* to)
{
    char* const first = to;
    const char* at = text.data();
    const char* const end = at + text.size();
#ifdef ZINTRA_HAS_AVX2_CODE
    if (end - at > INPUT_AHEAD && processor_has_avx2()) {
        // The first byte follows the state, not a byte of the text.
        to = encode_runs(at, at + 1, to);
        ++at;
        if (pending_cr_) {
            // That byte was a CR: the blocks see it before their first byte.
            *to++ = '\r';
            pending_cr_ = false;
        }
        at = encode_blocks_avx2(at, end, to, first + worst_case(text.size()));
        // The state that the last byte of the blocks leaves: a CR is held back again.
        pending_cr_ = at[-1] == '\r';
        if (pending_cr_) --to;
        line_start_ = at[-1] == '\n';
    }
#endif
    return static_cast<std::size_t>(encode_runs(at, end, to) - first);
}

std::size_t transparency_encoder::finish(char* to)
{
    if (!pending_cr_) return 0;
    pending_cr_ = false;
    line_start_ = true;
    put_line_end(to);
    return 2;
}

}  // namespace zintra

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The portable transparency encoder, and the choice of path for each text.
#include "smtp/transparency.h"

#include "smtp/transparency_paths.h"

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
    if (end - at > AVX2_INPUT_AHEAD && processor_has_avx2()) {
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

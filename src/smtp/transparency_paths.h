// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The paths of the transparency encoder for a processor's own instructions, each in a file
// of its own beside the portable path of transparency.cpp, which chooses the path for each
// text: for now AVX2 (transparency_avx2.cpp).
#pragma once

#include "common/cpu_features.h"

#include <cstddef>

namespace zintra {

#ifdef ZINTRA_HAS_AVX2_CODE
// Blocks of 64 bytes, as two vectors: few enough loop ends per line that the ones the
// processor mispredicts stay cheap.
inline constexpr std::ptrdiff_t AVX2_BLOCK = 64;
// A block reads up to 127 bytes past its start (the run after its last addition), and
// writes up to 192 bytes past where its output starts.
inline constexpr std::ptrdiff_t AVX2_INPUT_AHEAD = 2 * AVX2_BLOCK;
inline constexpr std::ptrdiff_t AVX2_OUTPUT_AHEAD = 4 * AVX2_BLOCK;

// Encodes whole blocks from `at`, whose byte before must be readable and already encoded,
// for as long as the input and the room at `to` last; returns where it stopped. The byte
// before each block is taken from the text, so every CR of it is written at once; the
// caller holds back one that ends what was encoded.
// Call it only when processor_has_avx2() says so.
const char* encode_blocks_avx2(const char* at, const char* end, char*& out, const char* out_end);
#endif

}  // namespace zintra

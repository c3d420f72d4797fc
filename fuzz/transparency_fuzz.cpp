// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Transparency must leave no line that is a lone ".", produce only CR LF line ends, and
// give the input back when undone (with its line ends normalised), however it is split.
#include "support/encoder_internals.h"
#include "support/transparency_model.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);

    std::string whole;
    zintra::test::text_transparency_encoder one_piece;
    one_piece.encode(text, whole);
    one_piece.finish(whole);

    std::string split;
    zintra::test::text_transparency_encoder two_pieces;
    two_pieces.encode(text.substr(0, cut), split);
    two_pieces.encode(text.substr(cut), split);
    two_pieces.finish(split);

    if (whole != split) __builtin_trap();
    if (zintra::test::first_unsafe_place(whole)) __builtin_trap();
    if (zintra::test::without_doubled_periods(whole) != zintra::test::with_crlf_line_ends(text))
        __builtin_trap();
    return 0;
}

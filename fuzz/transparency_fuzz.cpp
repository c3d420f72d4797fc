// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Transparency must leave no line that is a lone ".", produce only CR LF line ends, and
// give the input back when undone (with its line ends normalised), however it is split.
#include "support/encoder_internals.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A CR LF pair, a lone CR and a lone LF each become one CR LF, so "a\r\r\nb\n" gives
// "a\r\n\r\nb\r\n".
std::string normalised(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Drops the first dot of each line that begins with one, so "..\r\n" gives ".\r\n"; a leading dot
// without a second one after it traps, since the encoder must have doubled it.
std::string undone(std::string_view encoded)
{
    std::string out;
    bool line_start = true;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (line_start && encoded[i] == '.') {
            if (i + 1 >= encoded.size() || encoded[i + 1] != '.') __builtin_trap();
            ++i;
        }
        out += encoded[i];
        // LF alone opens a line here, because check_line_ends() has already made sure that each LF
        // follows a CR.
        line_start = encoded[i] == '\n';
    }
    return out;
}

void check_line_ends(std::string_view encoded)
{
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r' && (i + 1 >= encoded.size() || encoded[i + 1] != '\n'))
            __builtin_trap();
        if (encoded[i] == '\n' && (i == 0 || encoded[i - 1] != '\r')) __builtin_trap();
        const bool starts_line = i == 0 || encoded[i - 1] == '\n';
        // Near the end substr() returns fewer than three characters, which cannot match.
        if (starts_line && encoded.substr(i, 3) == ".\r\n") __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder runs from 0 to text.size() inclusive, so either piece can be empty: with 3
    // bytes of text, a first byte of 7 cuts at 3 and leaves nothing for the second.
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
    check_line_ends(whole);
    if (undone(whole) != normalised(text)) __builtin_trap();
    return 0;
}

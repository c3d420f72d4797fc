// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The C escapes in which the tests' data files and command lines write bytes that a text
// line cannot hold: \r, \n, \t, \\ and \xHH, and a backslash before any other character for
// that character itself. Anything else stands for itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zintra::test {

// Decodes the character or escape that `text` (not empty) starts with onto `out`; returns
// how many characters of `text` it took. A backslash that ends the text stands for itself.
inline std::size_t decode_escape(std::string_view text, std::string& out)
{
    if (text[0] != '\\' || text.size() == 1) {
        out += text[0];
        return 1;
    }
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    switch (text[1]) {
    case 'r': out += '\r'; return 2;
    case 'n': out += '\n'; return 2;
    case 't': out += '\t'; return 2;
    case 'x':
        if (text.size() >= 4 && hex(text[2]) >= 0 && hex(text[3]) >= 0) {
            out += static_cast<char>(hex(text[2]) * 16 + hex(text[3]));
            return 4;
        }
        break;
    default: break;
    }
    out += text[1];
    return 2;
}

}  // namespace zintra::test

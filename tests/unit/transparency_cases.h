// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The cases of SMTP transparency: texts with every kind of line end and of leading period,
// each with what goes out for it. The transparency tests run them through the encoder, the
// transaction tests through whole jobs, as a body and as a body file.
#pragma once

#include <string>
#include <vector>

namespace zintra::test {

struct transparency_case {
    const char* label;
    std::string text;
    std::string sent;
};

inline std::vector<transparency_case> transparency_cases()
{
    return {
        {"empty text", "", ""},
        {"text without a line end", "hello", "hello"},
        {"text already in CR LF", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"lone LF", "one\ntwo", "one\r\ntwo"},
        {"lone CR", "one\rtwo", "one\r\ntwo"},
        {"CR CR LF is two line ends", "one\r\r\ntwo", "one\r\n\r\ntwo"},
        {"LF CR is two line ends", "one\n\rtwo", "one\r\n\r\ntwo"},
        {"two LFs", "one\n\ntwo", "one\r\n\r\ntwo"},
        {"trailing lone CR", "one\r", "one\r\n"},
        {"trailing lone LF", "one\n", "one\r\n"},
        {"a lone CR alone", "\r", "\r\n"},
        {"period at the start of the text", ".start", "..start"},
        {"period after CR LF", "one\r\n.two", "one\r\n..two"},
        {"period after a lone LF", "one\n.two", "one\r\n..two"},
        {"period after a lone CR", "one\r.two", "one\r\n..two"},
        {"period after CR CR LF", "one\r\r\n.two", "one\r\n\r\n..two"},
        {"lone period line", "one\r\n.\r\ntwo", "one\r\n..\r\ntwo"},
        {"lone period line with LF ends", "one\n.\ntwo", "one\r\n..\r\ntwo"},
        {"lone period as the whole text", ".", ".."},
        {"lone period as the last line", "one\n.", "one\r\n.."},
        // The text ends as the end-of-data marker does.
        {"lone period line at the end", "one\r\n.\r\n", "one\r\n..\r\n"},
        {"period between lone CR and LF", "\r.\n", "\r\n..\r\n"},
        {"periods already doubled get one more", "..x\r\n...\r\n", "...x\r\n....\r\n"},
        {"periods inside a line stay", "a.b. c.\r\n", "a.b. c.\r\n"},
        {"8-bit and NUL bytes pass through", std::string("\xE9t\xE9\0.", 5),
         std::string("\xE9t\xE9\0.", 5)},
    };
}

}  // namespace zintra::test

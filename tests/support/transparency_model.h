// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// SMTP transparency as the mail format defines it, written apart from the library's encoder
// so that the encoder can be checked against something it shares no code with: what the
// data phase carries for a text, and what the receiving server makes of it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zintra::test {

// `text` with each of its line ends (CR LF, a lone CR, a lone LF) written as CR LF.
std::string with_crlf_line_ends(std::string_view text);

// `text` as the data phase carries it: with CR LF line ends, and one more period in front
// of every line that starts with one.
std::string transparent(std::string_view text);

// What a receiving server makes of a data phase's text: one period taken from the front of
// each line that starts with one. Nothing for a text that no transparent sender writes,
// one with a line that starts with a single period.
std::optional<std::string> without_doubled_periods(std::string_view sent);

// A place where a data phase's text breaks the rules: a line end that is not CR LF, or a line
// of a lone period, which would end the data phase early.
struct unsafe_place {
    std::size_t at;    // the byte where it starts
    const char* what;  // what is wrong there
};

// The first such place in `content`, whose last line the end-of-data marker's CR LF ends on
// the wire; nothing when there is none.
std::optional<unsafe_place> first_unsafe_place(std::string_view content);

}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The message as the tests expect it, written out here as the mail format has it: the
// header block, and the multipart/mixed attachment section with its delimiters and base64
// parts. It is the tests' own, boundary included, and takes nothing from the library's
// constants, so that a fault in those still shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zintra::test {

// From, To, Subject and X-Mailer, then the declaration of the text part, which a multipart
// message opens after its own header lines and preamble.
std::string header_block(std::string_view from, std::string_view to, std::string_view subject,
                         bool multipart);

// The delimiter lines with the line ends around them. The first closes the text part with
// an empty line; each part's base64 ends with its line end, so one more makes the empty
// line before each later delimiter and before the closing one, which an empty line ends.
std::string first_delimiter();
std::string delimiter();
std::string closing_delimiter();

// The header lines of the attachment part named `name`, with the empty line after them.
std::string part_header(std::string_view name);

// An attachment part: the name it carries and its content as base64 lines.
struct encoded_part {
    std::string name;
    std::string base64;
};

// The part named `name` whose content is `contents`, encoded by the tests' reference encoder.
encoded_part part(std::string name, std::string_view contents);

// The section that follows the text: each part after its delimiter, then the closing one.
std::string attachment_section(const std::vector<encoded_part>& parts);

}  // namespace zintra::test

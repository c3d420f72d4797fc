// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/message_format.h"

#include "support/base64_reference.h"

#include <utility>

namespace zintra::test {

namespace {

// Builds the expected message in pieces that a test joins in order: header_block, the text, then
// attachment_section. The delimiters and the multipart header take the same boundary, so the
// pieces agree with each other, and line ends are written out as CR LF.
constexpr std::string_view BOUNDARY = "------------58554A5F21AA";

// Two hyphens go before the boundary, which has twelve of its own, so the line starts with
// fourteen.
std::string delimiter_line() { return "--" + std::string(BOUNDARY) + "\r\n"; }

}  // namespace

std::string header_block(std::string_view from, std::string_view to, std::string_view subject,
                         bool multipart)
{
    std::string block = "From: " + std::string(from) + "\r\nTo: " + std::string(to) +
                        "\r\nSubject: " + std::string(subject) + "\r\nX-Mailer: Zintra\r\n";
    if (multipart)
        block += "MIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"" + std::string(BOUNDARY) + "\"\r\n"
                 "\r\n"
                 "This is a multi-part message in MIME format.\r\n"
                 "\r\n" + delimiter_line();
    // In a multipart message these lines follow the first delimiter and describe the text part;
    // otherwise they go on with the message's own headers.
    block += "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
             "Content-Transfer-Encoding: 7bit\r\n"
             "\r\n";
    return block;
}

std::string first_delimiter() { return "\r\n\r\n" + delimiter_line(); }

std::string delimiter() { return "\r\n" + delimiter_line(); }

std::string closing_delimiter() { return "\r\n--" + std::string(BOUNDARY) + "--\r\n\r\n"; }

std::string part_header(std::string_view name)
{
    const std::string quoted = "\"" + std::string(name) + "\"";
    return "Content-Type: application/octet-stream; name=" + quoted + "\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=" + quoted + "\r\n"
           "\r\n";
}

encoded_part part(std::string name, std::string_view contents)
{
    return {std::move(name), reference_base64_lines(contents)};
}

std::string attachment_section(const std::vector<encoded_part>& parts)
{
    // Two parts give first_delimiter, header, base64, delimiter, header, base64,
    // closing_delimiter. An empty list leaves only the closing delimiter.
    std::string section;
    for (std::size_t i = 0; i < parts.size(); ++i)
        section += (i == 0 ? first_delimiter() : delimiter()) + part_header(parts[i].name) +
                   parts[i].base64;
    return section + closing_delimiter();
}

}  // namespace zintra::test

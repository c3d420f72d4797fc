// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "mime/header_block.h"

#include "log/trace_log.h"

namespace zintra {

namespace {

constexpr bool is_hexadecimal_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// 12 hyphens, then 12 hexadecimal digits.
constexpr bool has_boundary_form(std::string_view text)
{
    // The exact length makes this a test of the whole text: a 25th character fails here even when
    // the first 24 have the right form.
    if (text.size() != 24) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i < 12 ? text[i] != '-' : !is_hexadecimal_digit(text[i])) return false;
    return true;
}
static_assert(has_boundary_form(MIME_BOUNDARY));
// Skips the two characters before the boundary, so the delimiter put between attachment parts
// cannot drift from the boundary declared in the headers below; a mismatch stops the build.
static_assert(DELIMITER_LINE.view().substr(2, 24) == std::string_view(MIME_BOUNDARY));

// The declaration of a single text part; a multipart message's text part carries it too.
constexpr char TEXT_PART_HEADERS[] =
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";

constexpr auto MULTIPART_HEADERS = join(
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"", MIME_BOUNDARY, "\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "\r\n", DELIMITER_LINE.bytes,
    TEXT_PART_HEADERS);

// The value goes in unchanged, so it must hold no CR or LF; send_email refuses such addresses and
// subjects before a job runs.
void append_field(std::string& block, std::string_view name, std::string_view value)
{
    block.append(name).append(value).append("\r\n");
}

}  // namespace

std::string build_header_block(std::string_view from_address, std::string_view to_address,
                               std::string_view subject, bool multipart)
{
    std::string block;
    // A longer subject still fits, since the string grows past this reservation.
    block.reserve(HEADER_BLOCK_ROOM);

    log_line("Building from header");
    append_field(block, "From: ", from_address);
    log_line("Building to header");
    append_field(block, "To: ", to_address);
    log_line("Building subject header");
    append_field(block, "Subject: ", subject);
    log_line("Building other headers");
    block.append("X-Mailer: Zintra\r\n");

    // Must be true whenever an attachment section follows, as its delimiters need the boundary
    // declared here.
    if (multipart) {
        log_line("Attachments");
        block.append(MULTIPART_HEADERS);
    } else {
        log_line("No attachments");
        block.append(TEXT_PART_HEADERS);
    }
    // Either branch has ended the block with an empty line, so the body text can follow at once.
    return block;
}

}  // namespace zintra

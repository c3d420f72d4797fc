// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The header block that opens every message: From, To, Subject and X-Mailer, then either
// a single text/plain declaration or a multipart/mixed one that already opens the text part.
#pragma once

#include "common/joined_text.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zintra {

// The one boundary of every multipart message: 12 hyphens and 12 hexadecimal digits. No
// base64 line can hold a hyphen, so no part's content can be taken for a delimiter.
inline constexpr char MIME_BOUNDARY[] = "------------58554A5F21AA";

// A delimiter line, which puts two more hyphens in front of the boundary; the closing one
// adds two after it.
inline constexpr auto DELIMITER_LINE = join("--", MIME_BOUNDARY, "\r\n");
inline constexpr auto CLOSING_DELIMITER_LINE = join("--", MIME_BOUNDARY, "--\r\n");

// The room the block is built in, allocated once: the fixed lines and addresses of the
// longest length that the commands take come to about 800 bytes, so only a subject of
// many kilobytes makes it grow.
inline constexpr std::size_t HEADER_BLOCK_ROOM = 16384;

std::string build_header_block(std::string_view from_address, std::string_view to_address,
                               std::string_view subject, bool multipart);

}  // namespace zintra

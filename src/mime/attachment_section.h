// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The attachment section of a multipart message: one base64 application/octet-stream part
// for every listed file that opens, then the closing delimiter. Items that do not open
// are skipped without a word; a file that fails while it is read ends the job. The room
// for the whole section is taken once, from the sizes of all the files.
#pragma once

#include "common/byte_buffer.h"

#include <string>
#include <string_view>

namespace zintra {

// Builds the section for the comma-separated `list` into `section`: 0, SEND_FILE_FAILED
// (an attachment could not be read) or SEND_NO_MEMORY (the section does not fit in memory),
// each failure with its trace line.
int build_attachment_section(std::string_view list, byte_buffer& section);

// The name that a part carries: the path's file name, with any character that would end or
// escape inside its quoted string, or end its header line, replaced by "_".
std::string attachment_part_name(std::string_view path);

}  // namespace zintra

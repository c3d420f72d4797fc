// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "mime/attachment_section.h"

#include "common/file_reader.h"
#include "log/trace_log.h"
#include "mime/base64.h"
#include "mime/header_block.h"
#include "platform/platform.h"
#include "zintra.h"

#include <cstdint>
#include <new>
#include <string>

namespace zintra {

namespace {

// A whole number of base64 lines, so chunks join without a short line, and of 4096-byte
// blocks, so the stream reads straight into the chunk, which stays in the processor's cache.
constexpr std::size_t READ_CHUNK = 2048 * BASE64_LINE_INPUT;  // 110592 bytes
static_assert(READ_CHUNK % 4096 == 0);

// The text part that the header block has opened ends with an empty line before the first
// delimiter; a part's base64 ends with its line end, so one more makes the empty line
// before each later delimiter.
constexpr auto FIRST_OPENER = join("\r\n\r\n", DELIMITER_LINE.bytes);
constexpr auto DELIMITER = join("\r\n", DELIMITER_LINE.bytes);
constexpr auto CLOSING_DELIMITER = join("\r\n", CLOSING_DELIMITER_LINE.bytes, "\r\n");

// Room for a part's header lines, the opener and the delimiter that follows the part,
// beyond its name, which the header holds twice.
constexpr std::uint64_t PART_OVERHEAD = 512;

constexpr std::string_view HEADER_BEFORE_NAME = "Content-Type: application/octet-stream; name=\"";
constexpr std::string_view HEADER_BETWEEN_NAMES =
    "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"";
constexpr std::string_view HEADER_AFTER_NAME = "\"\r\n\r\n";

// Calls `visit(item)` for each non-empty item of the comma-separated list, in order, until
// one call returns false; returns false then, true when the list has run out.
template <typename visitor>
bool for_each_item(std::string_view list, visitor visit)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string item(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (!item.empty() && !visit(item)) return false;
    }
    return true;
}

// Takes every file's size, so that the whole section is reserved in one piece and no part
// has to move the parts before it: about 1.46 bytes per file byte, and room for each part's
// header with its name. The sizes are taken without opening the files, each of which is
// opened once, to be read: a FIFO's writer would be used up by a first open. A file that
// grows meanwhile still works, as the section then grows (so does one that cannot tell its
// size, or that is missing now and opens later); one that shrinks leaves room unused. The
// sum is taken in 64 bits so that it cannot wrap where size_t has 32.
std::uint64_t room_for_section(std::string_view list)
{
    std::uint64_t room = CLOSING_DELIMITER.view().size();
    for_each_item(list, [&room](const std::string& item) {
        const std::int64_t file_size = platform::file_size_at(item.c_str());
        if (file_size < 0) return true;  // missing, or a directory: no part
        const std::uint64_t size = static_cast<std::uint64_t>(file_size);
        const std::uint64_t name = platform::file_name_of(item).size();
        // Far beyond any memory: refused before the sum could wrap.
        constexpr std::uint64_t LIMIT = UINT64_MAX / 4;
        if (size > LIMIT / 146 || name > LIMIT / 4 || room > LIMIT) throw std::bad_alloc();
        room += size * 146 / 100 + PART_OVERHEAD + 2 * name;
        return true;
    });
    return room;
}

void append_part_header(byte_buffer& section, std::string_view name)
{
    section.append(HEADER_BEFORE_NAME);
    section.append(name);
    section.append(HEADER_BETWEEN_NAMES);
    section.append(name);
    section.append(HEADER_AFTER_NAME);
}

// Appends `bytes` as base64 lines, encoded straight into the section's room with no copy in
// between: for a large section, backing its memory costs more than the encoding, so it is
// backed as it fills.
void append_base64(byte_buffer& section, const std::uint8_t* bytes, std::size_t count)
{
    char* const room = section.backed_room(
        static_cast<std::size_t>(base64_encoded_size(static_cast<std::int64_t>(count))));
    section.commit(static_cast<std::size_t>(
        base64_encode_block(bytes, room, static_cast<std::int32_t>(count))));
}

// Appends the file's bytes as base64 lines, a chunk at a time, to its end
// (read_extent::end_of_file); false when a read fails before the end. A file that cannot
// tell its size, which the section's reservation has not counted, is read whole first, and
// room for its encoding is taken once its size is known; one longer than
// LONGEST_UNSIZED_FILE fails as running out of memory for it does.
bool append_file_content(byte_buffer& section, std::FILE* file, file_reader& reader)
{
    const auto expect = [&section](std::uint64_t size, size_source source) {
        if (source != size_source::read_whole_first) return;  // counted by the reservation
        // Whole chunks are whole lines, so their encodings add up to that of the whole file.
        const std::uint64_t encoded =
            static_cast<std::uint64_t>(base64_encoded_size(static_cast<std::int64_t>(size)));
        if (encoded > SIZE_MAX - section.capacity()) throw std::bad_alloc();
        section.reserve(section.capacity() + static_cast<std::size_t>(encoded));
    };
    const auto append = [&section](std::string_view bytes) {
        append_base64(section, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    const file_reader::outcome read = reader.read(file, expect, append);
    if (read == file_reader::outcome::too_long) throw std::bad_alloc();
    return read == file_reader::outcome::whole;
}

}  // namespace

std::string attachment_part_name(std::string_view path)
{
    // Inside the quoted name a backslash would escape the character after it; where it is
    // a file-name character, it becomes "_" too. The second byte of a double-byte character
    // is no character of its own, and stays.
    std::string name(platform::file_name_of(path));
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t size = platform::character_size(std::string_view(name).substr(at));
        char& c = name[at];
        if (size == 1 && (c == '"' || c == '\\' || c == '\r' || c == '\n')) c = '_';
        at += size;
    }
    return name;
}

int build_attachment_section(std::string_view list, byte_buffer& section)
{
    section.clear();
    try {
        const std::uint64_t room = room_for_section(list);
        if (room > SIZE_MAX) throw std::bad_alloc();
        section.reserve(static_cast<std::size_t>(room));
        file_reader reader(READ_CHUNK, read_extent::end_of_file);
        int parts = 0;
        const bool read_whole = for_each_item(list, [&](const std::string& item) {
            const platform::unique_file file(platform::open_for_reading(item.c_str()));
            if (!file) return true;  // a file that does not open is no part

            section.append(parts == 0 ? FIRST_OPENER.view() : DELIMITER.view());
            append_part_header(section, attachment_part_name(item));
            if (!append_file_content(section, file.get(), reader)) {
                log_line("Unable to read attachment %s", item.c_str());
                return false;
            }
            ++parts;
            return true;
        });
        if (!read_whole) {
            section.release();
            return SEND_FILE_FAILED;
        }
        // The header block has opened a multipart message, so it is closed even when no
        // part could be added.
        section.append(CLOSING_DELIMITER);
    } catch (const std::bad_alloc&) {
        log_line("Not enough memory for attachments");
        section.release();
        return SEND_NO_MEMORY;
    }
    return SEND_OK;
}

}  // namespace zintra

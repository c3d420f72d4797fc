#include "mime/attachment_section.h"

#include "log/trace_log.h"
#include "mime/base64.h"
#include "mime/header_block.h"
#include "platform/platform.h"
#include "zintra.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace zintra {

namespace {

// A whole number of base64 lines, so chunks join without a short line, and of 4096-byte
// blocks, so the stream reads straight into the chunk, which stays in the processor's cache.
constexpr std::size_t READ_CHUNK = 2048 * BASE64_LINE_INPUT;  // 110592 bytes
static_assert(READ_CHUNK % 4096 == 0);

constexpr std::string_view FIRST_OPENER = "\r\n\r\n--------------58554A5F21AA\r\n";
constexpr std::string_view DELIMITER = "\r\n--------------58554A5F21AA\r\n";
constexpr std::string_view CLOSING_DELIMITER = "\r\n--------------58554A5F21AA--\r\n\r\n";

// Room for a part's header lines, the opener and the delimiter that follows the part.
constexpr std::uint64_t PART_OVERHEAD = 512;

// Reserves room for a file of `file_size` bytes beyond the current text: about 1.37 bytes
// of base64 with line ends per byte of file, with some to spare. The sum is taken in 64
// bits so that it cannot wrap where size_t has 32. The room the part will fill is backed
// with memory at once: for a large file, page faults one at a time cost more than the
// encoding.
bool reserve_for_part(std::string& section, std::int64_t file_size)
{
    const std::uint64_t size = file_size > 0 ? static_cast<std::uint64_t>(file_size) : 0;
    if (size > (UINT64_MAX - PART_OVERHEAD) / 146) return false;
    const std::uint64_t wanted = section.size() + size * 146 / 100 + PART_OVERHEAD;
    if (wanted > section.max_size()) return false;
    section.reserve(static_cast<std::size_t>(wanted));
    const auto filled = static_cast<std::size_t>(
        static_cast<std::uint64_t>(base64_encoded_size(static_cast<std::int64_t>(size))) +
        PART_OVERHEAD);
    platform::prepare_for_writing(section.data() + section.size(),
                                  std::min(filled, section.capacity() - section.size()));
    return true;
}

void append_part_header(std::string& section, std::string_view name)
{
    section.append("Content-Type: application/octet-stream; name=\"")
        .append(name)
        .append("\"\r\nContent-Transfer-Encoding: base64\r\n")
        .append("Content-Disposition: attachment; filename=\"")
        .append(name)
        .append("\"\r\n\r\n");
}

// Appends the file's bytes as base64 lines; false when a read fails before the end. Each
// chunk is encoded straight into the section's reserved room, with no copy in between.
bool append_file_content(std::string& section, std::FILE* file)
{
    const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[READ_CHUNK]);
    for (;;) {
        const std::size_t got = std::fread(chunk.get(), 1, READ_CHUNK, file);
        const std::size_t end = section.size();
        section.resize(end + static_cast<std::size_t>(base64_encoded_size(
                                 static_cast<std::int64_t>(got))));
        const std::int32_t written =
            base64_encode_block(chunk.get(), &section[end], static_cast<std::int32_t>(got));
        section.resize(end + static_cast<std::size_t>(written));
        if (got < READ_CHUNK) return std::ferror(file) == 0;
    }
}

}  // namespace

std::string attachment_part_name(std::string_view path)
{
    // Inside the quoted name a backslash would escape the character after it; where it is
    // a file-name character, it becomes "_" too.
    std::string name(platform::file_name_of(path));
    for (char& c : name)
        if (c == '"' || c == '\\' || c == '\r' || c == '\n') c = '_';
    return name;
}

int build_attachment_section(std::string_view list, std::string& section)
{
    section.clear();
    int parts = 0;
    try {
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string item(list.substr(0, comma));
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            if (item.empty()) continue;

            const platform::unique_file file(platform::open_for_reading(item.c_str()));
            if (!file) continue;  // a file that does not open is no part

            if (!reserve_for_part(section, platform::file_size(file.get()))) throw std::bad_alloc();
            section.append(parts == 0 ? FIRST_OPENER : DELIMITER);
            append_part_header(section, attachment_part_name(item));
            if (!append_file_content(section, file.get())) {
                log_line("Unable to read attachment %s", item.c_str());
                section.clear();
                return SEND_FILE_FAILED;
            }
            ++parts;
        }
        // The header block has opened a multipart message, so it is closed even when no
        // part could be added.
        section.append(CLOSING_DELIMITER);
    } catch (const std::bad_alloc&) {
        log_line("Not enough memory for attachments");
        std::string().swap(section);
        return SEND_NO_MEMORY;
    }
    return SEND_OK;
}

}  // namespace zintra

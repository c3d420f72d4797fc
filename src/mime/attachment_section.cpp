#include "mime/attachment_section.h"

#include "log/trace_log.h"
#include "mime/base64.h"
#include "mime/header_block.h"
#include "platform/platform.h"
#include "zintra.h"

#include <cstdint>
#include <new>

namespace zintra {

namespace {

constexpr std::size_t READ_CHUNK = 20 * BASE64_LINE_INPUT;  // 1080 bytes: 20 full lines
constexpr std::size_t ENCODING_AREA = 2000;
static_assert(base64_encoded_size(READ_CHUNK) <= ENCODING_AREA);

constexpr std::string_view FIRST_OPENER = "\r\n\r\n--------------58554A5F21AA\r\n";
constexpr std::string_view DELIMITER = "\r\n--------------58554A5F21AA\r\n";
constexpr std::string_view CLOSING_DELIMITER = "\r\n--------------58554A5F21AA--\r\n\r\n";

// Room for a part's header lines, the opener and the delimiter that follows the part.
constexpr std::uint64_t PART_OVERHEAD = 512;

// Reserves room for a file of `file_size` bytes beyond the current text: about 1.37 bytes
// of base64 with line ends per byte of file, with some to spare. The sum is taken in 64
// bits so that it cannot wrap where size_t has 32.
bool reserve_for_part(std::string& section, std::int64_t file_size)
{
    const std::uint64_t size = file_size > 0 ? static_cast<std::uint64_t>(file_size) : 0;
    if (size > (UINT64_MAX - PART_OVERHEAD) / 146) return false;
    const std::uint64_t wanted = section.size() + size * 146 / 100 + PART_OVERHEAD;
    if (wanted > section.max_size()) return false;
    section.reserve(static_cast<std::size_t>(wanted));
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

// Appends the file's bytes as base64 lines; false when a read fails before the end.
bool append_file_content(std::string& section, std::FILE* file)
{
    std::uint8_t chunk[READ_CHUNK];
    char encoded[ENCODING_AREA];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        const std::int32_t length =
            base64_encode_block(chunk, encoded, static_cast<std::int32_t>(got));
        section.append(encoded, static_cast<std::size_t>(length));
        if (got < sizeof chunk) return std::ferror(file) == 0;
    }
}

}  // namespace

std::string attachment_part_name(std::string_view path)
{
    std::string name(platform::file_name_of(path));
    for (char& c : name)
        if (c == '"' || c == '\r' || c == '\n') c = '_';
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

#include "mime/header_block.h"

#include "log/trace_log.h"

namespace zintra {

namespace {

constexpr std::string_view SINGLE_PART_HEADERS =
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";

constexpr std::string_view MULTIPART_HEADERS =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"------------58554A5F21AA\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "\r\n"
    "--------------58554A5F21AA\r\n"
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";

void append_field(std::string& block, std::string_view name, std::string_view value)
{
    block.append(name).append(value).append("\r\n");
}

}  // namespace

std::string build_header_block(std::string_view from_address, std::string_view to_address,
                               std::string_view subject, bool multipart)
{
    std::string block;
    block.reserve(16384);

    log_line("Building from header");
    append_field(block, "From: ", from_address);
    log_line("Building to header");
    append_field(block, "To: ", to_address);
    log_line("Building subject header");
    append_field(block, "Subject: ", subject);
    log_line("Building other headers");
    block.append("X-Mailer: Zintra\r\n");

    if (multipart) {
        log_line("Attachments");
        block.append(MULTIPART_HEADERS);
    } else {
        log_line("No attachments");
        block.append(SINGLE_PART_HEADERS);
    }
    return block;
}

}  // namespace zintra

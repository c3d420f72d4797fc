// The header block that opens every message: From, To, Subject and X-Mailer, then either
// a single text/plain declaration or a multipart/mixed one that already opens the text part.
#pragma once

#include <string>
#include <string_view>

namespace zintra {

// 12 hyphens and 12 hexadecimal digits; a delimiter line puts two more hyphens in front.
inline constexpr std::string_view MIME_BOUNDARY = "------------58554A5F21AA";

std::string build_header_block(std::string_view from_address, std::string_view to_address,
                               std::string_view subject, bool multipart);

}  // namespace zintra

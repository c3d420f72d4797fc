#include "mime/transparency.h"


namespace zintra {

namespace {

// The first CR or LF at or after `from`, or `text.size()`.
std::size_t next_line_end(std::string_view text, std::size_t from)
{
    for (std::size_t at = from; at < text.size(); ++at)
        if (text[at] == '\r' || text[at] == '\n') return at;
    return text.size();
}

}  // namespace

void transparency_encoder::encode(std::string_view text, std::string& out)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (pending_cr_) {
            // A CR ends its line whether or not an LF follows it.
            pending_cr_ = false;
            out.append("\r\n");
            line_start_ = true;
            if (text[at] == '\n') {
                ++at;
                continue;
            }
        }
        const char byte = text[at];
        if (byte == '\r') {
            pending_cr_ = true;
            ++at;
            continue;
        }
        if (byte == '\n') {
            out.append("\r\n");
            line_start_ = true;
            ++at;
            continue;
        }
        if (line_start_ && byte == '.') out.push_back('.');
        const std::size_t end = next_line_end(text, at);
        out.append(text.data() + at, end - at);
        line_start_ = false;
        at = end;
    }
}

void transparency_encoder::finish(std::string& out)
{
    if (pending_cr_) {
        out.append("\r\n");
        pending_cr_ = false;
        line_start_ = true;
    }
}

}  // namespace zintra

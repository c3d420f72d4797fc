#include "mime/transparency.h"

#include <cstring>

namespace zintra {

namespace {

// The first CR or LF at or after `from`, or `end`.
const char* next_line_end(const char* from, const char* end)
{
    for (; from < end; ++from)
        if (*from == '\r' || *from == '\n') return from;
    return end;
}

char* put_line_end(char* to)
{
    to[0] = '\r';
    to[1] = '\n';
    return to + 2;
}

}  // namespace

void transparency_encoder::encode(std::string_view text, std::string& out)
{
    // Written through a pointer into room for the worst case, then cut to what was written:
    // no capacity check per line.
    const std::size_t start = out.size();
    out.resize(start + worst_case(text.size()));
    char* const first = &out[0];
    char* to = first + start;

    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        if (pending_cr_) {
            // A CR ends its line whether or not an LF follows it.
            pending_cr_ = false;
            to = put_line_end(to);
            line_start_ = true;
            if (*at == '\n') {
                ++at;
                continue;
            }
        }
        const char byte = *at;
        if (byte == '\r') {
            pending_cr_ = true;
            ++at;
            continue;
        }
        if (byte == '\n') {
            to = put_line_end(to);
            line_start_ = true;
            ++at;
            continue;
        }
        if (line_start_ && byte == '.') *to++ = '.';
        const char* const line_end = next_line_end(at, end);
        std::memcpy(to, at, static_cast<std::size_t>(line_end - at));
        to += line_end - at;
        line_start_ = false;
        at = line_end;
    }
    out.resize(static_cast<std::size_t>(to - first));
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

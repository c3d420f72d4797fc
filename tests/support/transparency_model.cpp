// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/transparency_model.h"

#include <algorithm>

namespace zintra::test {

namespace {

// Finds the CRs and LFs of a text in order, each search running over the text only once,
// so that a text of many megabytes is walked in one pass.
class line_ends {
public:
    explicit line_ends(std::string_view text)
        : text_(text), next_cr_(text.find('\r')), next_lf_(text.find('\n'))
    {
    }

    // The first CR or LF at or after `from`, or the text's size; `from` never goes back.
    std::size_t next(std::size_t from)
    {
        if (next_cr_ < from) next_cr_ = text_.find('\r', from);
        if (next_lf_ < from) next_lf_ = text_.find('\n', from);
        return std::min({next_cr_, next_lf_, text_.size()});
    }

private:
    std::string_view text_;
    std::size_t next_cr_;
    std::size_t next_lf_;
};

// The text's lines with CR LF after each but the last, each line given to `line` first.
template <typename each_line>
std::string rewritten(std::string_view text, each_line line)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    line_ends ends(text);
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = ends.next(at);
        line(text.substr(at, end - at), out);
        if (end == text.size()) break;
        out += "\r\n";
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

}  // namespace

std::string with_crlf_line_ends(std::string_view text)
{
    return rewritten(text, [](std::string_view line, std::string& out) { out.append(line); });
}

std::string transparent(std::string_view text)
{
    return rewritten(text, [](std::string_view line, std::string& out) {
        if (!line.empty() && line[0] == '.') out += '.';
        out.append(line);
    });
}

std::optional<std::string> without_doubled_periods(std::string_view sent)
{
    bool undoubled = false;
    std::string text = rewritten(sent, [&undoubled](std::string_view line, std::string& out) {
        if (!line.empty() && line[0] == '.') {
            undoubled = undoubled || line.substr(0, 2) != "..";
            line.remove_prefix(1);
        }
        out.append(line);
    });
    if (undoubled) return std::nullopt;
    return text;
}

std::optional<unsafe_place> first_unsafe_place(std::string_view content)
{
    for (std::size_t cr = content.find('\r'); cr != std::string_view::npos;
         cr = content.find('\r', cr + 1))
        if (content.compare(cr, 2, "\r\n") != 0) return unsafe_place{cr, "a CR without its LF"};
    for (std::size_t lf = content.find('\n'); lf != std::string_view::npos;
         lf = content.find('\n', lf + 1))
        if (lf == 0 || content[lf - 1] != '\r') return unsafe_place{lf, "an LF without its CR"};
    const std::string framed = "\r\n" + std::string(content) + "\r\n";
    if (const std::size_t lone = framed.find("\r\n.\r\n"); lone != std::string::npos)
        return unsafe_place{lone, "a lone period line"};
    return std::nullopt;
}

}  // namespace zintra::test

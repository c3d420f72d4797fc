// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/wire_checks.h"

#include <algorithm>

namespace zintra::test {

namespace {

constexpr std::size_t CONTEXT = 40;

std::string printable(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            text += '?';
        else
            text += c;
    }
    return text;
}

std::string around(std::string_view bytes, std::size_t at)
{
    const std::size_t from = at < CONTEXT ? 0 : at - CONTEXT;
    return "\"" + printable(bytes.substr(from, 2 * CONTEXT)) + "\"";
}

// Finds the CRs and LFs of a text in order, each search running over the text only once.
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

}  // namespace

std::string transparent(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    line_ends ends(text);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = ends.next(at);
        if (text[at] == '.') out += '.';  // `at` always starts a line
        out.append(text.substr(at, end - at));
        if (end == text.size()) break;
        out += "\r\n";
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto difference =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(difference.first - actual.begin());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected; they first differ at byte " << at << ": " << around(actual, at)
           << " against " << around(expected, at);
}

::testing::AssertionResult is_safe_data_phase(std::string_view content)
{
    // The last line counts too: the end-of-data marker's CR LF follows it on the wire.
    line_ends ends(content);
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t end = ends.next(at);
        if (content.substr(at, end - at) == ".")
            return ::testing::AssertionFailure()
                   << "a lone period line at byte " << at << ": " << around(content, at);
        if (end == content.size()) break;
        if (content.compare(end, 2, "\r\n") != 0)
            return ::testing::AssertionFailure()
                   << "a line end other than CR LF at byte " << end << ": " << around(content, end);
        at = end + 2;
    }
    return ::testing::AssertionSuccess();
}

std::string last_trace_line(std::string_view trace)
{
    if (!trace.empty() && trace.back() == '\n') trace.remove_suffix(1);
    const std::size_t line_feed = trace.rfind('\n');
    return std::string(line_feed == std::string_view::npos ? trace : trace.substr(line_feed + 1));
}

bool has_trace_line(std::string_view trace, std::string_view line)
{
    const std::string framed = "\n" + std::string(line) + "\n";
    return ("\n" + std::string(trace)).find(framed) != std::string::npos;
}

}  // namespace zintra::test

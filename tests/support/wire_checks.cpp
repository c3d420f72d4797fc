// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/wire_checks.h"

#include "support/transparency_model.h"

#include <algorithm>

namespace zintra::test {

namespace {

// Bytes shown on each side of a place, so that a message about a text of many megabytes quotes at
// most 80 of them.
constexpr std::size_t CONTEXT = 40;

// The cast matters where char is signed: without it a byte such as 0xC3 would be negative, count
// as below 0x20 and come out as '?'.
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
    // Unsigned subtraction would wrap near the start, so a place at byte 10 is shown from byte 0,
    // while one at byte 100 is shown from 60 to 139. `at` may equal the size, but a start past the
    // end would make substr throw.
    const std::size_t from = at < CONTEXT ? 0 : at - CONTEXT;
    return "\"" + printable(bytes.substr(from, 2 * CONTEXT)) + "\"";
}

}  // namespace

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    // With both ends given, the search stops at the end of the shorter text. For "abc" against
    // "abcd" it reports byte 3, the end of the actual text.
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
    const std::optional<unsafe_place> unsafe = first_unsafe_place(content);
    if (!unsafe) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << unsafe->what << " at byte " << unsafe->at << ": " << around(content, unsafe->at);
}

std::string last_trace_line(std::string_view trace)
{
    // One LF is dropped because it ends the last line instead of starting another: "a\nb\n" gives
    // "b". A trace that ends in an empty line, "a\n\n", gives an empty text.
    if (!trace.empty() && trace.back() == '\n') trace.remove_suffix(1);
    const std::size_t line_feed = trace.rfind('\n');
    return std::string(line_feed == std::string_view::npos ? trace : trace.substr(line_feed + 1));
}

bool has_trace_line(std::string_view trace, std::string_view line)
{
    // Framing both sides with LF makes a match cover a whole line, the first included: "read" is
    // not found in "unread\n". A last line without its LF does not match.
    const std::string framed = "\n" + std::string(line) + "\n";
    return ("\n" + std::string(trace)).find(framed) != std::string::npos;
}

}  // namespace zintra::test

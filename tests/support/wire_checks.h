// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Checks of what a job leaves on the wire and in the trace, written apart from the library:
// SMTP transparency as the mail format defines it, byte comparisons that stay readable for
// messages of many megabytes, and the trace's last line.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace zintra::test {

// `text` as the data phase carries it: every CR LF, lone CR and lone LF as CR LF, and one
// more period in front of every line that starts with one.
std::string transparent(std::string_view text);

// Equal, or where the two first differ, with a little of each around that place.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

// Every line end of `content` is CR LF and no line is a lone period, so nothing in it can
// end the data phase early.
::testing::AssertionResult is_safe_data_phase(std::string_view content);

// The text of the trace's last line; empty for an empty trace.
std::string last_trace_line(std::string_view trace);
// True when one of the trace's lines is exactly `line`.
bool has_trace_line(std::string_view trace, std::string_view line);

}  // namespace zintra::test

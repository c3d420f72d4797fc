// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Checks of what a job leaves on the wire and in the trace, written apart from the library:
// byte comparisons that stay readable for messages of many megabytes, a data phase that
// nothing can end early, and the trace's last line.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace zintra::test {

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

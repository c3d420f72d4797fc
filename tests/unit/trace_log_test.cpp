// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The trace log: each call makes one line in zintra.txt and on standard output, an embedded
// line feed stays in the text, and a text too long for the working buffer is cut to fit.
#include "log/trace_log.h"

#include "support/trace_workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zintra::log_line;
using zintra::LOG_LINE_CAPACITY;
using zintra::SHORT_LINE_CAPACITY;

TEST(trace_log, each_call_appends_one_line_to_the_file_and_to_standard_output)
{
    const zintra::test::trace_workspace workspace;
    log_line("Resolving %s...", "mail.example.org");
    log_line("DNS failure (%d): %s", 11001, "first\nsecond");
    const std::string printed = workspace.captured_stdout();

    EXPECT_EQ(printed, "Resolving mail.example.org...\nDNS failure (11001): first\nsecond\n");
    EXPECT_EQ(workspace.log_lines(), (std::vector<std::string>{"Resolving mail.example.org...",
                                                               "DNS failure (11001): first",
                                                               "second"}));
}

TEST(trace_log, a_text_longer_than_the_buffer_is_cut_to_fit)
{
    const zintra::test::trace_workspace workspace;
    const std::string server(2 * LOG_LINE_CAPACITY, 'x');
    log_line("Resolving %s...", server.c_str());
    log_line("next");
    const std::string printed = workspace.captured_stdout();

    const std::string cut = "Resolving " + server.substr(0, LOG_LINE_CAPACITY - 1 - 10);
    EXPECT_EQ(printed, cut + "\nnext\n");
    EXPECT_EQ(workspace.log_lines(), (std::vector<std::string>{cut, "next"}));
}

TEST(trace_log, a_line_at_either_edge_of_a_buffer_ends_inside_it)
{
    // Short lines are formatted on the stack, longer ones on the heap; the line end takes
    // the place of the NUL, so at each buffer's last byte it must still fall inside it (the
    // sanitizer build tells when it does not).
    constexpr std::size_t SHORT_LINE = SHORT_LINE_CAPACITY;
    constexpr std::size_t LONGEST = LOG_LINE_CAPACITY - 1;
    for (const std::size_t size : {SHORT_LINE - 2, SHORT_LINE - 1, SHORT_LINE, SHORT_LINE + 1,
                                   LONGEST - 1, LONGEST, LONGEST + 1, LONGEST + 2}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const zintra::test::trace_workspace workspace;
        const std::string text(size, 'x');
        log_line("%s", text.c_str());
        EXPECT_EQ(workspace.captured_stdout(), text.substr(0, LONGEST) + "\n");
    }
}

}  // namespace

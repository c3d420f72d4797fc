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

}  // namespace

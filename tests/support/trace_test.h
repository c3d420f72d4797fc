// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The fixture for tests that read the trace: each test runs in a trace_workspace of its own.
// Table tests that need a fresh trace for every row make a trace_workspace per row.
#pragma once

#include "support/trace_workspace.h"

#include <gtest/gtest.h>

namespace zintra::test {

// Both copies of the trace, on standard output and in the log file, are `expected`.
inline void expect_trace_in(const trace_workspace& workspace, const std::string& expected)
{
    EXPECT_EQ(workspace.captured_stdout(), expected) << "the trace on standard output";
    EXPECT_EQ(workspace.log_text(), expected) << "the trace in zintra.txt";
}

class trace_test : public ::testing::Test {
protected:
    void expect_trace(const std::string& expected) const { expect_trace_in(workspace, expected); }

    trace_workspace workspace;
};

}  // namespace zintra::test

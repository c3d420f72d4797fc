// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The header block, byte for byte against the one the tests write out themselves, and the
// trace lines it writes while it is built.
#include "mime/header_block.h"

#include "support/message_format.h"
#include "support/trace_workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zintra::build_header_block;

constexpr const char* FROM = "alice@example.com";
constexpr const char* TO = "bob@example.org";

struct header_case {
    const char* label;
    std::string subject;
    bool multipart;
};

std::vector<header_case> header_cases()
{
    const std::string long_subject(20000, 's');  // past the 16384-byte working area
    const std::string latin1_subject = "Gr\xFC\xDF" "e aus K\xF6ln";
    return {
        {"single part", "Hello", false},
        {"multipart", "Hello", true},
        {"empty subject", "", false},
        {"empty subject, multipart", "", true},
        {"8-bit subject goes out unchanged", latin1_subject, false},
        {"long subject goes out whole", long_subject, false},
        {"long subject goes out whole, multipart", long_subject, true},
    };
}

TEST(header_block, builds_the_exact_bytes_and_traces_each_stage)
{
    for (const header_case& row : header_cases()) {
        SCOPED_TRACE(row.label);
        const zintra::test::trace_workspace workspace;  // a fresh trace log for each row
        EXPECT_EQ(build_header_block(FROM, TO, row.subject, row.multipart),
                  zintra::test::header_block(FROM, TO, row.subject, row.multipart));
        const std::vector<std::string> trace = {
            "Building from header", "Building to header", "Building subject header",
            "Building other headers", row.multipart ? "Attachments" : "No attachments"};
        EXPECT_EQ(workspace.log_lines(), trace);
    }
}

}  // namespace

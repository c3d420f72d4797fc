// The header block, byte for byte, and the trace lines it writes while it is built.
#include "mime/header_block.h"

#include "support/trace_workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zintra::build_header_block;

const std::string SINGLE_PART_TAIL =
    "X-Mailer: Zintra\r\n"
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";

const std::string MULTIPART_TAIL =
    "X-Mailer: Zintra\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"------------58554A5F21AA\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "\r\n"
    "--------------58554A5F21AA\r\n"
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";

struct header_case {
    const char* label;
    std::string subject;
    bool multipart;
    std::string block;
};

std::vector<header_case> header_cases()
{
    const std::string addresses = "From: alice@example.com\r\nTo: bob@example.org\r\n";
    const std::string long_subject(20000, 's');  // past the 16384-byte working area
    const std::string latin1_subject = "Gr\xFC\xDF" "e aus K\xF6ln";
    return {
        {"single part", "Hello", false, addresses + "Subject: Hello\r\n" + SINGLE_PART_TAIL},
        {"multipart", "Hello", true, addresses + "Subject: Hello\r\n" + MULTIPART_TAIL},
        {"empty subject", "", false, addresses + "Subject: \r\n" + SINGLE_PART_TAIL},
        {"empty subject, multipart", "", true, addresses + "Subject: \r\n" + MULTIPART_TAIL},
        {"8-bit subject goes out unchanged", latin1_subject, false,
         addresses + "Subject: " + latin1_subject + "\r\n" + SINGLE_PART_TAIL},
        {"long subject goes out whole", long_subject, false,
         addresses + "Subject: " + long_subject + "\r\n" + SINGLE_PART_TAIL},
        {"long subject goes out whole, multipart", long_subject, true,
         addresses + "Subject: " + long_subject + "\r\n" + MULTIPART_TAIL},
    };
}

TEST(header_block, builds_the_exact_bytes_and_traces_each_stage)
{
    for (const header_case& row : header_cases()) {
        SCOPED_TRACE(row.label);
        const zintra::test::trace_workspace workspace;  // a fresh trace log for each row
        EXPECT_EQ(build_header_block("alice@example.com", "bob@example.org", row.subject,
                                     row.multipart),
                  row.block);
        const std::vector<std::string> trace = {
            "Building from header", "Building to header", "Building subject header",
            "Building other headers", row.multipart ? "Attachments" : "No attachments"};
        EXPECT_EQ(workspace.log_lines(), trace);
    }
}

}  // namespace

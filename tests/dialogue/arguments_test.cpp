// The checks send_email makes before anything starts: required texts, line breaks that
// would reach the server, and addresses too long for their commands. A refused call gives
// 1 in both modes, writes no trace, opens no connection and starts no thread.
#include "dialogue.h"
#include "support/process_state.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

struct argument_case {
    const char* label;
    const char* server;
    std::string from;
    std::string to;
    const char* subject;
    bool from_is_null = false;
    bool to_is_null = false;
};

std::vector<argument_case> refused_cases()
{
    const char* server = ADDRESS.c_str();
    return {
        {"null server", nullptr, SENDER, RECIPIENT, "Subject"},
        {"empty server", "", SENDER, RECIPIENT, "Subject"},
        {"null sender", server, "", RECIPIENT, "Subject", true},
        {"empty sender", server, "", RECIPIENT, "Subject"},
        {"null recipient", server, SENDER, "", "Subject", false, true},
        {"empty recipient", server, SENDER, "", "Subject"},
        {"CR in sender", server, "send\rer@example.org", RECIPIENT, "Subject"},
        {"LF in sender", server, "sender@example.org\n", RECIPIENT, "Subject"},
        {"CR in recipient", server, SENDER, "\rrecipient@example.org", "Subject"},
        {"LF in recipient", server, SENDER, "recip\nient@example.org", "Subject"},
        {"CR in subject", server, SENDER, RECIPIENT, "Sub\rject"},
        {"LF in subject", server, SENDER, RECIPIENT, "Subject\n"},
        {"header smuggled into subject", server, SENDER, RECIPIENT,
         "Subject\r\nBcc: someone@example.org"},
        {"sender one byte too long", server, address_of_length(LONGEST_SENDER + 1), RECIPIENT,
         "Subject"},
        {"recipient one byte too long", server, SENDER, address_of_length(LONGEST_RECIPIENT + 1),
         "Subject"},
    };
}

class arguments_test : public trace_test {};

TEST_F(arguments_test, RefusedBeforeAnythingStartsInBothModes)
{
    for (const int run_async : {0, 1}) {
        // A background job that got past the checks would connect and wait here for a
        // greeting, so its thread would still be running when the threads are counted. A
        // synchronous one finds nothing listening and ends with its trace.
        std::optional<scripted_peer> peer;
        if (run_async) peer.emplace(ADDRESS, std::vector<peer_turn>{stay_silent()});
        for (const argument_case& row : refused_cases()) {
            SCOPED_TRACE(std::string(row.label) + (run_async ? ", background" : ", synchronous"));
            const std::size_t threads_before = running_threads();
            EXPECT_EQ(send_email(row.server, row.from_is_null ? nullptr : row.from.c_str(),
                                 row.to_is_null ? nullptr : row.to.c_str(), row.subject, "Hello",
                                 nullptr, nullptr, run_async),
                      SEND_BAD_ARGUMENT);
            EXPECT_EQ(running_threads(), threads_before);
        }
    }
    EXPECT_EQ(workspace.captured_stdout(), "");
    EXPECT_FALSE(std::filesystem::exists(workspace.directory() / "zintra.txt"));
}

TEST_F(arguments_test, LongestAddressesThatFitGoOutWhole)
{
    const std::string from = address_of_length(LONGEST_SENDER);
    const std::string to = address_of_length(LONGEST_RECIPIENT);
    scripted_peer peer(ADDRESS);
    mail_request request{ADDRESS};
    request.from = from.c_str();
    request.to = to.c_str();
    EXPECT_EQ(request.send(), SEND_OK);

    expect_trace(greeted(ADDRESS).text_delivery(from, to).text());
    ASSERT_TRUE(peer.wait_for_close());
    EXPECT_EQ(
        peer.transcript(),
        whole_transcript(header_block(from, to, "Greetings", false) + "Hello\r\n\r\n", from, to));
}

}  // namespace
}  // namespace zintra::test

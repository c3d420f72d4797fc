// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The checks send_email makes before anything starts: required texts, line breaks and angle
// brackets that would reach the server, and addresses too long for their commands. A
// refused call gives 1 in both modes, writes no trace, opens no connection and starts no
// thread.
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

// A call with good arguments but the one a row changes.
struct argument_case {
    std::string label;
    text server = ADDRESS;
    text from = SENDER;
    text to = RECIPIENT;
    text subject = "Subject";
};

// The row `label`, whose `argument` is `value`.
argument_case changing(std::string label, text argument_case::*argument, text value)
{
    argument_case row{std::move(label)};
    row.*argument = std::move(value);
    return row;
}

std::vector<argument_case> refused_cases()
{
    using row = argument_case;
    std::vector<argument_case> rows = {
        changing("null server", &row::server, std::nullopt),
        changing("empty server", &row::server, ""),
        changing("null sender", &row::from, std::nullopt),
        changing("empty sender", &row::from, ""),
        changing("null recipient", &row::to, std::nullopt),
        changing("empty recipient", &row::to, ""),
        changing("CR in sender", &row::from, "send\rer@example.org"),
        changing("LF in sender", &row::from, "sender@example.org\n"),
        changing("CR in recipient", &row::to, "\rrecipient@example.org"),
        changing("LF in recipient", &row::to, "recip\nient@example.org"),
        changing("CR in subject", &row::subject, "Sub\rject"),
        changing("LF in subject", &row::subject, "Subject\n"),
        changing("header smuggled into subject", &row::subject,
                 "Subject\r\nBcc: someone@example.org"),
    };
    // A line break that would start a command of its own.
    for (const char* line_break : {"\r\n", "\n\r"}) {
        const std::string shown = line_break[0] == '\r' ? "CR LF" : "LF CR";
        rows.push_back(changing(shown + " in the sender", &row::from,
                                "sender@example.org" + std::string(line_break) +
                                    "RCPT TO:<x@example.org>"));
        rows.push_back(changing(shown + " in the recipient", &row::to,
                                std::string(line_break) + "recipient@example.org"));
    }
    // Angle brackets, with which an address would close its path and add parameters.
    for (const char* address : {"a@x.example> SIZE=1", "<a@x.example", "a@x.example>"}) {
        rows.push_back(changing(std::string("sender ") + address, &row::from, address));
        rows.push_back(changing(std::string("recipient ") + address, &row::to, address));
    }
    // Addresses past their commands' limit (up to it, they go out: the caller input tests).
    for (std::size_t length = LONGEST_SENDER + 1; length <= 300; ++length)
        rows.push_back(changing("sender of " + std::to_string(length) + " bytes", &row::from,
                                address_of_length(length, 'f')));
    for (std::size_t length = LONGEST_RECIPIENT + 1; length <= 300; ++length)
        rows.push_back(changing("recipient of " + std::to_string(length) + " bytes", &row::to,
                                address_of_length(length, 't')));
    return rows;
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
            SCOPED_TRACE(row.label + (run_async ? ", background" : ", synchronous"));
            const std::size_t threads_before = running_threads();
            EXPECT_EQ(send_email(pointer(row.server), pointer(row.from), pointer(row.to),
                                 pointer(row.subject), "Hello", nullptr, nullptr, run_async),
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

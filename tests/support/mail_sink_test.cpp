// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The mail sink: many clients at once, each answered in turn and recorded on its own, with a
// data phase whose end marker arrives cut across sends.
#include "support/loopback_socket.h"
#include "support/mail_sink.h"
#include "support/test_address.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zintra::test;

struct step {
    std::string said;  // empty: only listen
    std::string heard;
};

TEST(mail_sink, ServesManyClientsAtOnceAndRecordsEachOnItsOwn)
{
    constexpr int CLIENTS = 40;
    const std::string address = unique_loopback_address();
    mail_sink sink(address);
    std::vector<std::unique_ptr<loopback_client>> clients;
    for (int i = 0; i < CLIENTS; ++i) clients.push_back(std::make_unique<loopback_client>(address));

    const auto steps_of = [](int client) {
        const std::string name = "client" + std::to_string(client);
        return std::vector<step>{
            {"", "220 peer ready\r\n"},
            {"HELO " + name + "\r\n", "250 ok\r\n"},
            {"data\r\n", "354 go ahead\r\n"},
            // The end marker cut across sends, and a lone-period line of the content before it.
            {"line of " + name + "\r\n..\r\n", ""},
            {"last line\r\n.", ""},
            {"\r\n", "250 ok\r\n"},
            {"QUIT\r\n", "221 bye\r\n"},
        };
    };
    // Every client takes each step before any takes the next, so all are open at once.
    for (std::size_t at = 0; at < steps_of(0).size(); ++at) {
        for (int i = 0; i < CLIENTS; ++i) {
            SCOPED_TRACE("client " + std::to_string(i) + ", step " + std::to_string(at));
            const step current = steps_of(i)[at];
            if (!current.said.empty()) clients[i]->say(current.said);
            EXPECT_EQ(clients[i]->hear(current.heard.size()), current.heard);
        }
    }
    EXPECT_EQ(sink.finished(), 0u);
    clients.clear();

    ASSERT_TRUE(sink.wait_for_finished(CLIENTS)) << "not every message arrived";
    std::vector<std::string> transcripts = sink.take_transcripts();
    std::vector<std::string> expected;
    for (int i = 0; i < CLIENTS; ++i) {
        std::string said;
        for (const step& each : steps_of(i)) said += each.said;
        expected.push_back(said);
    }
    std::sort(transcripts.begin(), transcripts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(transcripts, expected);
    EXPECT_TRUE(sink.take_transcripts().empty()) << "each transcript is handed over once";
}

}  // namespace

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The host name that HELO carries, which a test can choose only in a UTS namespace of its
// own; the rest of the connection's set-up, its outcomes and the reading of replies are
// scenarios of the table (dialogue.scenario_test).
#include "dialogue.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

class connection_test : public trace_test {};

// The host name the machine has, and what HELO carries for it.
struct host_name_case {
    host_name_case& named(std::string name)
    {
        host_name = std::move(name);
        return *this;
    }
    host_name_case& greets_as(std::string argument)
    {
        helo_argument = std::move(argument);
        return *this;
    }

    std::string label;
    std::string host_name = {};
    std::string helo_argument = {};
};

TEST_F(connection_test, HeloCarriesAnyHostNameWholeOrLocalhost)
{
    // A UTS namespace of this thread's own lets the test choose the host name; the job runs
    // in this thread.
    if (unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "a host name of the test's own needs root";
    const std::string longest(64, 'h');  // the longest Linux allows
    const host_name_case rows[] = {
        host_name_case{"longest host name"}.named(longest).greets_as(longest),
        host_name_case{"no host name"}.named("").greets_as("localhost"),
    };
    for (const host_name_case& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_EQ(sethostname(row.host_name.data(), row.host_name.size()), 0);
        const trace_workspace row_workspace;
        scripted_peer peer(ADDRESS);
        EXPECT_EQ(mail_request{ADDRESS}.send(), SEND_OK);
        EXPECT_NE(row_workspace.log_text().find("\nSending HELO " + row.helo_argument + "\n"),
                  std::string::npos);
        ASSERT_TRUE(peer.wait_for_close()) << "the connection is left open";
        EXPECT_EQ(peer.transcript(), whole_transcript(default_message()));
        EXPECT_EQ(peer.transcript().rfind("HELO " + row.helo_argument + "\r\n", 0), 0u);
    }
}

}  // namespace
}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The scenario table (tests/scenarios.txt) run in this process, one test for each scenario:
// send_email against the scripted peer, with the result, the whole trace on standard
// output and in zintra.txt, and every byte the peer receives compared. Beyond what the
// table says, every call leaves no descriptor open and no thread running, and a refused
// one starts no thread.
#include "dialogue.h"
#include "support/process_state.h"
#include "support/scenario_table.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "support/wire_checks.h"
#include "zintra.h"

#include <cctype>
#include <gtest/gtest.h>
#include <optional>

namespace zintra::test {
namespace {

const scenario_table& table()
{
    static const scenario_table scenarios(scenario_table_path());
    return scenarios;
}

const char* pointer(const scenario_argument& argument)
{
    return argument ? argument->c_str() : nullptr;
}

// What the peer received against what the row expects: all of it, or where the peer stops
// reading, a beginning of it that reaches past the DATA command.
void expect_wire(const scenario& row, const std::string& received)
{
    if (!row.peer_stops_reading) {
        EXPECT_TRUE(same_bytes(received, row.wire));
        return;
    }
    const std::size_t data = row.wire.find("DATA\r\n");
    ASSERT_NE(data, std::string::npos) << "the row's wire has no DATA command";
    EXPECT_GE(received.size(), data + 6) << "the peer stopped before the DATA command";
    EXPECT_TRUE(same_bytes(received, std::string_view(row.wire).substr(0, received.size())));
}

class scenario_test : public ::testing::TestWithParam<std::string> {};

TEST_P(scenario_test, EndsAsTheTableSays)
{
    const std::string address = unique_loopback_address(0);
    const scenario row =
        table().row(GetParam(), {address, unique_loopback_address(1), local_host_name()});
    const trace_workspace workspace;
    write_files(row, workspace.directory());
    const std::size_t descriptors = open_descriptors();
    {
        std::optional<scripted_peer> peer;
        if (row.uses_peer) peer.emplace(address, row.script);
        const std::size_t threads = running_threads();
        EXPECT_EQ(send_email(pointer(row.server), pointer(row.from), pointer(row.to),
                             pointer(row.subject), pointer(row.body), pointer(row.body_file),
                             pointer(row.attachments), row.run_async),
                  row.result);
        if (row.trace.empty()) {
            // Refused before it started: nothing runs, the peer waits in vain.
            EXPECT_LE(running_threads(), threads) << "a thread was started";
        } else {
            // In the background the call has returned at once; the job's thread ends once
            // it has written its last line.
            EXPECT_TRUE(wait_for_threads(threads)) << "the job's thread keeps running";
            if (peer) {
                EXPECT_TRUE(peer->wait_for_close()) << "the connection is left open";
            }
        }
        if (peer) expect_wire(row, peer->transcript());
    }
    EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor is left open";
    expect_trace_in(workspace, row.trace_text());
}

// A test name of letters, digits and underscores, from the label.
std::string test_name(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (const char c : info.param) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(table, scenario_test, ::testing::ValuesIn(table().labels()), test_name);

}  // namespace
}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The host name that HELO carries, which a test can choose only in a UTS namespace of its
// own, or take away with a seccomp filter; the rest of the connection's set-up, its outcomes
// and the reading of replies are scenarios of the table (dialogue.scenario_test).
#include "dialogue.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <cerrno>
#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace zintra::test {
namespace {

// Every test here shares this one address. Nothing listens on it until a test starts a
// scripted_peer there, and the loops below that build a peer do so inside the loop body, so one
// row's peer is gone before the next row takes the address.
const std::string ADDRESS = unique_loopback_address();

// Table tests make a trace workspace for every row.
class connection_test : public trace_test {};

// Sends the default request from a thread of its own, which `set_up()` prepares first, and
// checks that HELO carried `argument`, in the trace and on the wire. False, with nothing
// sent, when `set_up()` could not prepare the thread.
bool sent_with_helo(const std::function<bool()>& set_up, const std::string& argument)
{
    const trace_workspace workspace;
    scripted_peer peer(ADDRESS);
    bool ready = false;
    int result = -1;
    std::thread([&] {
        ready = set_up();
        if (ready) result = mail_request{ADDRESS}.send();
    }).join();
    if (!ready) return false;
    EXPECT_EQ(result, SEND_OK);
    EXPECT_NE(workspace.log_text().find("\nSending HELO " + argument + "\n"), std::string::npos);
    EXPECT_TRUE(peer.wait_for_close()) << "the connection is left open";
    const std::string usual = whole_transcript(default_message());  // HELO with this thread's name
    EXPECT_EQ(peer.transcript(), "HELO " + argument + usual.substr(usual.find("\r\n")));
    return true;
}

// The thread's own UTS namespace, whose host name is `name`.
bool host_named(const std::string& name)
{
    return unshare(CLONE_NEWUTS) == 0 && sethostname(name.data(), name.size()) == 0;
}

// From now on the thread's uname calls, which gethostname makes, fail with EPERM: a seccomp
// filter of the thread's own (the test makes only its system's native calls, so the filter
// looks at the call's number alone).
bool name_call_fails()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_uname, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    char name[256];
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0 &&
           gethostname(name, sizeof name) != 0;
}

TEST_F(connection_test, HeloCarriesAnyHostNameWholeOrTheAddressLiteral)
{
    // A client without a meaningful name gives its address literal, as RFC 5321 asks;
    // "localhost" names no client, and strict servers refuse it.
    const std::string longest(64, 'h');  // the longest Linux allows
    const struct {
        const char* label;
        std::string host_name;
        std::string helo_argument;
    } rows[] = {
        {"longest host name", longest, longest},
        {"no host name", "", address_literal_toward(ADDRESS)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (!sent_with_helo([&] { return host_named(row.host_name); }, row.helo_argument))
            GTEST_SKIP() << "a host name of the test's own needs root";
    }
}

TEST_F(connection_test, HeloCarriesTheAddressLiteralWhenTheNameCannotBeHad)
{
    if (!sent_with_helo(name_call_fails, address_literal_toward(ADDRESS)))
        GTEST_SKIP() << "the system takes no seccomp filter here";
}

}  // namespace
}  // namespace zintra::test

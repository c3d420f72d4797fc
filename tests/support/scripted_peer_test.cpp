// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The scripted peer's own deadline: a client that leaves it waiting for a command is reset,
// so that a job which waits for a reply that never comes fails within seconds.
#include "support/loopback_socket.h"
#include "support/scripted_peer.h"
#include "support/test_address.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace zintra::test;

TEST(scripted_peer, ResetsAClientThatLeavesItWaitingForACommand)
{
    const std::string address = unique_loopback_address();
    scripted_peer peer(address, {}, 200ms);

    loopback_client client(address);
    // Without the peer's deadline the client would wait here for good; this one is the test's.
    client.wait_at_most(PEER_DEADLINE);

    // The greeting, then nothing: the client says nothing either.
    EXPECT_EQ(client.hear(PEER_GREETING.size()), PEER_GREETING);
    EXPECT_NE(client.read_end(), stream_end::not_yet) << "the peer kept waiting";
    EXPECT_TRUE(peer.wait_for_close(1s));
}

}  // namespace

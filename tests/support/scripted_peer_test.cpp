// The scripted peer's own deadline: a client that leaves it waiting for a command is reset,
// so that a job which waits for a reply that never comes fails within seconds.
#include "support/scripted_peer.h"
#include "support/test_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace zintra::test;

TEST(scripted_peer, ResetsAClientThatLeavesItWaitingForACommand)
{
    const std::string address = unique_loopback_address();
    scripted_peer peer(address, {}, 200ms);

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    // Without the peer's deadline the client would wait here for good; this one is the test's.
    const timeval patience{static_cast<time_t>(PEER_DEADLINE / 1s), 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(25);
    inet_pton(AF_INET, address.c_str(), &server.sin_addr);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);

    // The greeting, then nothing: the client says nothing either.
    std::string heard;
    char buffer[256];
    ssize_t got;
    while ((got = recv(client, buffer, sizeof buffer, 0)) > 0)
        heard.append(buffer, static_cast<std::size_t>(got));
    const int error = errno;
    close(client);

    EXPECT_EQ(heard, PEER_GREETING);
    EXPECT_TRUE(got == 0 || error == ECONNRESET) << "the peer kept waiting";
    EXPECT_TRUE(peer.wait_for_close(1s));
}

}  // namespace

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A sockets layer that does not start, as Winsock may not. The POSIX layer always starts, so
// this program is linked with the platform's start and stop wrapped (-Wl,--wrap): the start
// fails. The job gives 2 with its one trace line, connects nowhere and never stops the
// layer that it could not start.
#include "dialogue.h"
#include "support/loopback_socket.h"
#include "support/process_state.h"
#include "support/test_address.h"
#include "support/trace_test.h"
#include "zintra.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> sockets_layer_stops{0};

}  // namespace

// zintra::platform::start_sockets() and stop_sockets(), as the linker names them.
extern "C" int __wrap__ZN6zintra8platform13start_socketsEv()
{
    return 10091;  // WSASYSNOTREADY: the network subsystem is not ready
}
extern "C" void __wrap__ZN6zintra8platform12stop_socketsEv() { ++sockets_layer_stops; }

namespace zintra::test {
namespace {

const std::string ADDRESS = unique_loopback_address();

// A listener that never accepts by itself: a connection that a job made waits in its queue.
class idle_listener {
public:
    explicit idle_listener(const std::string& address)
        : socket_(listen_on_port_25(address, accepting::nonblocking, 1, "idle_listener"))
    {
    }
    ~idle_listener() { close(socket_); }
    idle_listener(const idle_listener&) = delete;
    idle_listener& operator=(const idle_listener&) = delete;

    bool was_connected_to() const
    {
        const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        close(connection);
        return true;
    }

private:
    int socket_;
};

class sockets_layer_test : public trace_test {};

TEST_F(sockets_layer_test, LayerThatDoesNotStartGives2AndConnectsNowhere)
{
    const idle_listener server(ADDRESS);
    const std::size_t threads = running_threads();
    for (const int run_async : {0, 1}) {
        SCOPED_TRACE(run_async ? "background" : "synchronous");
        const trace_workspace row_workspace;
        mail_request request{ADDRESS};
        request.run_async = run_async;
        EXPECT_EQ(request.send(), run_async ? SEND_OK : SEND_WINSOCK_FAILED);
        // A background job has written its trace once its thread has ended.
        ASSERT_TRUE(wait_for_threads(threads)) << "a job\'s thread keeps running";
        expect_trace_in(row_workspace, "Winsock initialization failed!\n");
        EXPECT_FALSE(server.was_connected_to());
        EXPECT_EQ(sockets_layer_stops.load(), 0) << "the layer was stopped, never started";
    }
}

}  // namespace
}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/mail_sink.h"

#include "support/loopback_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zintra::test {

namespace {

// Runs an SMTP server on one thread. serve polls the wake pipe, the listener and the open clients,
// hands readable clients to converse and ended ones to finish, and then takes in new ones.
// clients_ needs no lock because only that thread touches it until it is joined; transcripts_ and
// finished_ are shared with callers under mutex_, and changed_ announces each ended connection.
constexpr std::size_t RECEIVE_CHUNK = 64 * 1024;

// Takes the error from errno, so nothing may change errno between the failed call and this one.
[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), "mail_sink: " + what);
}

// How long a reply may wait for a client that has stopped reading before the client is
// reset (see send_within): the sink serves every client from one thread.
constexpr std::chrono::milliseconds REPLY_DEADLINE = 20s;

}  // namespace

// It does not close its socket when destroyed, so clients_ can move and erase conversations
// freely; finish or the sink's destructor closes it.
struct mail_sink::conversation {
    explicit conversation(int connection) : socket(connection) {}

    int socket;
    unit_splitter units;
    bool data_phase = false;
    std::string received;
};

mail_sink::mail_sink(const std::string& address)
{
    listener_ = listen_on_port_25(address, accepting::nonblocking, SOMAXCONN, "mail_sink");
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        const int error = errno;
        close(listener_);
        // close may have changed errno, which fail reads.
        errno = error;
        fail("pipe");
    }
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    // Started last, since serve uses the listener and the pipe at once.
    thread_ = std::thread(&mail_sink::serve, this);
}

mail_sink::~mail_sink()
{
    // The value does not matter: any byte makes the pipe's read end ready and wakes poll.
    const char stop = 0;
    while (write(wake_write_, &stop, 1) < 0 && errno == EINTR) {}
    // Joined before anything is closed, so the thread never polls a closed descriptor and clients_
    // can be read here without a lock.
    thread_.join();
    for (const conversation& client : clients_) close(client.socket);
    close(listener_);
    close(wake_read_);
    close(wake_write_);
}

bool mail_sink::wait_for_finished(std::size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // finished_ counts from the sink's start and taking transcripts does not lower it, so `count`
    // is a running total. If it is already reached, this returns at once.
    return changed_.wait_for(hold, deadline, [&] { return finished_ >= count; });
}

std::size_t mail_sink::finished() const
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return finished_;
}

std::vector<std::string> mail_sink::take_transcripts()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(transcripts_, {});
}

void mail_sink::serve()
{
    std::vector<char> buffer(RECEIVE_CHUNK);
    std::vector<pollfd> watched;
    for (;;) {
        // The wake pipe, the listener, then one entry for each client in clients_'s order.
        watched.assign({{wake_read_, POLLIN, 0}, {listener_, POLLIN, 0}});
        for (const conversation& client : clients_) watched.push_back({client.socket, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at first, so a stop goes ahead of clients that are still waiting.
        if (watched[0].revents != 0) return;

        // Walked backwards, so that removing a finished client moves none still to visit.
        for (std::size_t i = clients_.size(); i-- > 0;) {
            // Client i has entry i + 2, after the pipe and the listener. Errors and hang-ups are
            // reported here too, though only POLLIN was asked for; recv then tells them apart from
            // data.
            if (watched[i + 2].revents == 0) continue;
            if (converse(clients_[i], buffer.data(), buffer.size())) continue;
            finish(clients_[i]);
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Comes after the walk because new clients have no entry in `watched` yet; adding them
        // earlier would make the walk index past its end.
        if (watched[1].revents != 0) accept_clients();
    }
}

void mail_sink::accept_clients()
{
    for (;;) {
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) return;  // none waiting any more
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (send_within(socket, PEER_GREETING, REPLY_DEADLINE) == sent::stalled) {
            close(socket);
            continue;
        }
        clients_.emplace_back(socket);
    }
}

bool mail_sink::converse(conversation& client, char* buffer, std::size_t capacity)
{
    ssize_t got;
    do got = recv(client.socket, buffer, capacity, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;  // the client has closed or reset the connection

    const std::size_t size = static_cast<std::size_t>(got);
    client.received.append(buffer, size);
    client.units.append(buffer, size);
    while (const std::optional<std::string> unit = client.units.next(client.data_phase)) {
        const std::string_view answer = default_answer(*unit, client.data_phase);
        client.data_phase = !client.data_phase && opens_data_phase(answer);
        if (send_within(client.socket, answer, REPLY_DEADLINE) == sent::stalled) return false;
    }
    return true;
}

void mail_sink::finish(conversation& client)
{
    // Closed before it is counted, so a caller that sees the count knows the socket is gone.
    close(client.socket);
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Moving the bytes out is fine because serve erases this conversation next.
        transcripts_.push_back(std::move(client.received));
        ++finished_;
    }
    changed_.notify_all();
}

}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/scripted_peer.h"

#include "support/loopback_socket.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zintra::test {

namespace {

constexpr std::chrono::milliseconds STALL_POLL_INTERVAL = 2ms;
constexpr std::size_t RECEIVE_CHUNK = 64 * 1024;
// Ends a message's header block.
constexpr std::string_view BLANK_LINE = "\r\n\r\n";

bool turn_opens_data_phase(const peer_turn& turn)
{
    std::string text;
    for (const std::string& chunk : turn.chunks) text += chunk;
    return opens_data_phase(text);
}

// The bytes that have arrived and that nobody has read yet.
std::size_t unread_bytes(int connection)
{
    int unread = 0;
    return ioctl(connection, FIONREAD, &unread) == 0 && unread > 0
               ? static_cast<std::size_t>(unread)
               : 0;
}

}  // namespace

peer_turn peer_turn::then(peer_ending next) const
{
    peer_turn turn = *this;
    turn.ending = next;
    return turn;
}

peer_turn reply(std::string text) { return peer_turn{{std::move(text)}}; }

peer_turn reply_in_chunks(std::vector<std::string> chunks, std::chrono::milliseconds pause)
{
    return peer_turn{std::move(chunks), pause};
}

peer_turn reply_bytewise(std::string_view text, std::chrono::milliseconds pause)
{
    std::vector<std::string> bytes;
    for (const char byte : text) bytes.emplace_back(1, byte);
    return reply_in_chunks(std::move(bytes), pause);
}

peer_turn close_connection() { return peer_turn{}.then(peer_ending::close); }
peer_turn reset_connection() { return peer_turn{}.then(peer_ending::reset); }
peer_turn stay_silent() { return peer_turn{}.then(peer_ending::stay_silent); }

scripted_peer::scripted_peer(const std::string& address, std::vector<peer_turn> script,
                             std::chrono::milliseconds read_deadline)
    : script_(std::move(script)), read_deadline_(read_deadline)
{
    listener_ = listen_on_port_25(address, accepting::blocking, 4, "scripted_peer");
    thread_ = std::thread(&scripted_peer::serve, this);
}

scripted_peer::~scripted_peer()
{
    {
        // Under the lock, so that the serving thread cannot close the socket meanwhile.
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);  // wakes an accept that still waits
        if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    }
    changed_.notify_all();
    thread_.join();
    if (connection_ >= 0) close(connection_);
    close(listener_);
}

bool scripted_peer::wait_for_close(std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, deadline, [this] { return over_; });
}

bool scripted_peer::wait_until_received(std::string_view text, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, deadline,
                             [&] { return received_.find(text) != std::string::npos; });
}

std::string scripted_peer::transcript() const
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return received_;
}

void scripted_peer::serve()
{
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        bool stopping;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            connection_ = connection;
            stopping = stopping_;
        }
        // Every chunk of a reply leaves in a segment of its own.
        const int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (!stopping) converse(connection);
    }
    finish();
}

void scripted_peer::converse(int connection)
{
    const peer_turn greeting = script_.empty() ? reply(std::string(PEER_GREETING)) : script_[0];
    next_turn_ = 1;
    course state = play(connection, greeting);

    unit_splitter units;  // received bytes that no turn has answered yet
    bool data_phase = false;
    std::vector<char> buffer(RECEIVE_CHUNK);
    while (state != course::over) {
        while (state == course::answering) {
            const std::optional<std::string> unit = units.next(data_phase);
            if (!unit) break;
            const peer_turn turn = next_turn(*unit, data_phase);
            data_phase = !data_phase && turn_opens_data_phase(turn);
            state = play(connection, turn);
        }
        if (state == course::over) break;
        if (state == course::answering && !client_speaks_in_time(connection)) {
            abort_connection(connection);
            break;
        }

        const ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the client has closed or reset the connection
        record(buffer.data(), static_cast<std::size_t>(got));
        if (state == course::answering) units.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

scripted_peer::course scripted_peer::play(int connection, const peer_turn& turn)
{
    for (std::size_t i = 0; i < turn.chunks.size(); ++i) {
        if (i > 0 && !pause(turn.pause)) return course::over;
        if (send_within(connection, turn.chunks[i], read_deadline_) == sent::stalled) {
            abort_connection(connection);
            return course::over;
        }
    }
    switch (turn.ending) {
    case peer_ending::answer_on: return course::answering;
    case peer_ending::stay_silent: return course::recording;
    case peer_ending::close: shutdown(connection, SHUT_WR); return course::recording;
    case peer_ending::close_and_reset: shutdown(connection, SHUT_WR); break;
    case peer_ending::close_and_reset_when_spoken:
        shutdown(connection, SHUT_WR);
        client_speaks_in_time(connection);
        break;
    case peer_ending::reset_when_stalled:
        if (!wait_until_stalled(connection)) return course::over;
        break;
    case peer_ending::close_after_headers:
        // Forced past the system's cap where the peer may (as root in the tests' network
        // namespace); elsewhere the cap applies, and the row tests less but still passes.
        if (setsockopt(connection, SOL_SOCKET, SO_RCVBUFFORCE, &LATE_CLOSE_BUFFER,
                       sizeof LATE_CLOSE_BUFFER) != 0)
            setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &LATE_CLOSE_BUFFER,
                       sizeof LATE_CLOSE_BUFFER);
        if (receive_header_block(connection)) close_connection(connection);
        return course::over;
    case peer_ending::reset: break;
    }
    abort_connection(connection);
    return course::over;
}

bool scripted_peer::client_speaks_in_time(int connection) const
{
    pollfd readable{connection, POLLIN, 0};
    for (;;) {
        const int ready = poll(&readable, 1, static_cast<int>(read_deadline_.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready != 0;  // an error is for the receive that follows to meet
    }
}

void scripted_peer::abort_connection(int connection)
{
    const linger abort_at_once{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
    close_connection(connection);
}

void scripted_peer::close_connection(int connection)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    close(connection);
    connection_ = -1;
}

bool scripted_peer::receive_header_block(int connection)
{
    // Each read looks first and then takes only what belongs to the block, so that the
    // bytes after it are still unread when the peer closes.
    std::vector<char> buffer(RECEIVE_CHUNK);
    std::string tail;  // the last three bytes taken, for an empty line cut across reads
    for (;;) {
        if (!client_speaks_in_time(connection)) return false;
        const ssize_t seen = recv(connection, buffer.data(), buffer.size(), MSG_PEEK);
        if (seen < 0 && errno == EINTR) continue;
        if (seen <= 0) return false;
        const std::string looked = tail + std::string(buffer.data(), static_cast<std::size_t>(seen));
        const std::size_t end = looked.find(BLANK_LINE);
        const std::size_t wanted = end == std::string::npos
                                       ? static_cast<std::size_t>(seen)
                                       : end + BLANK_LINE.size() - tail.size();
        const ssize_t got = recv(connection, buffer.data(), wanted, MSG_WAITALL);
        if (got <= 0) return false;
        record(buffer.data(), static_cast<std::size_t>(got));
        if (end != std::string::npos) return true;
        tail = looked.substr(looked.size() - std::min<std::size_t>(looked.size(), 3));
    }
}

void scripted_peer::record(const char* bytes, std::size_t size)
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        received_.append(bytes, size);
    }
    changed_.notify_all();
}

bool scripted_peer::wait_until_stalled(int connection)
{
    // The kernel tells no one when a receive queue grows, so the peer looks now and then.
    while (unread_bytes(connection) < STALLED_BYTES)
        if (!pause(STALL_POLL_INTERVAL)) return false;
    return true;
}

peer_turn scripted_peer::next_turn(const std::string& unit, bool data_phase)
{
    if (next_turn_ < script_.size()) return script_[next_turn_++];
    return reply(std::string(default_answer(unit, data_phase)));
}

bool scripted_peer::pause(std::chrono::milliseconds length)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return !changed_.wait_for(hold, length, [this] { return stopping_; });
}

void scripted_peer::finish()
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        over_ = true;
    }
    changed_.notify_all();
}

}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A willing SMTP server for load tests. It listens on port 25 of one loopback address and
// serves any number of connections at once from one thread: it greets each, answers every
// command and data phase as a willing server would (see peer_protocol.h), and keeps every
// byte each client sent, handing the transcripts over once their connections are over.
#pragma once

#include "support/peer_protocol.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zintra::test {

using namespace std::chrono_literals;

// Generous, so that only clients that never come or never finish run into it.
inline constexpr std::chrono::milliseconds SINK_DEADLINE = 120s;

class mail_sink {
public:
    // Listens before it returns, so clients may connect at once; throws when it cannot.
    explicit mail_sink(const std::string& address);
    // Stops serving; connections still open are closed and their transcripts dropped.
    ~mail_sink();
    mail_sink(const mail_sink&) = delete;
    mail_sink& operator=(const mail_sink&) = delete;

    // True once `count` connections are over (the client closed or reset each); false at
    // the deadline.
    bool wait_for_finished(std::size_t count, std::chrono::milliseconds deadline = SINK_DEADLINE);
    std::size_t finished() const;

    // The transcripts of the connections that are over, in the order they ended; each is
    // handed over once.
    std::vector<std::string> take_transcripts();

private:
    struct conversation;

    void serve();
    void accept_clients();
    bool converse(conversation& client, char* buffer, std::size_t capacity);
    void finish(conversation& client);

    int listener_ = -1;
    int wake_read_ = -1;  // the stop signal: the destructor writes to wake_write_
    int wake_write_ = -1;
    std::vector<conversation> clients_;  // the serving thread's alone

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> transcripts_;
    std::size_t finished_ = 0;

    std::thread thread_;  // started once everything above is set
};

}  // namespace zintra::test

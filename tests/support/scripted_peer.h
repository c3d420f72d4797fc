// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A scripted SMTP server for tests. It listens on port 25 of one loopback address, takes one
// connection on a thread of its own, sends a greeting and answers every command line (and,
// after a 354 reply, the data phase up to its end marker) from a script, and records every
// byte the client sends. Once the script has run out it answers as a willing server would.
#pragma once

#include "support/peer_protocol.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zintra::test {

using namespace std::chrono_literals;

// Once its script has run out, the peer answers with the PEER_* replies of peer_protocol.h.

// Generous, so that only a peer that waits for something that never comes runs into it.
inline constexpr std::chrono::milliseconds PEER_DEADLINE = 30s;

// How long the peer waits for the client's next command once it has answered the last: a
// client that leaves it waiting longer is reset, so that a job which waits for a reply the
// peer will never send fails at once instead of at the test's time-out.
inline constexpr std::chrono::milliseconds PEER_READ_DEADLINE = 20s;

// Unread bytes at which a peer that has stopped reading takes the client for stalled: well
// below what the socket buffers between the two ends hold, so a client that sends more than
// those buffers take is still sending when the peer resets.
inline constexpr std::size_t STALLED_BYTES = 32 * 1024;

// How a turn of the peer ends once its bytes are out.
enum class peer_ending {
    answer_on,  // go on answering from the script
    close,      // close the sending side (the client reads end of stream), keep recording
    reset,      // abort the connection with a reset
    // Close, then reset at once, as a server that has gone: the client's next send fails
    // (with EPIPE on Linux, which raises SIGPIPE unless the send asks it not to).
    close_and_reset,
    // Close, then reset once the client speaks again, unread: only after the client has read
    // the reply, which a reset that met it still unread would take from the client with it.
    close_and_reset_when_spoken,
    stay_silent,  // never answer again, keep recording
    // Stop reading, so the client's sends back up; once STALLED_BYTES lie unread, reset,
    // as a server that gives up on a client in the middle of its message.
    reset_when_stalled,
    // Take in the message's header block, up to its empty line, and close: the system
    // answers the first bytes that follow with a reset, inside the client's next write. The
    // receive buffer grows to LATE_CLOSE_BUFFER first, so that a write which began before
    // the close still has megabytes to go when that close resets it.
    close_after_headers,
};

// The receive buffer of a peer that closes after the headers: far more than one write of a
// client takes in a few milliseconds, and well below a message of a few dozen megabytes,
// which therefore never fits whole.
inline constexpr int LATE_CLOSE_BUFFER = 16 << 20;

// One turn of the peer: the greeting, or the answer to one command or data phase.
struct peer_turn {
    std::vector<std::string> chunks;     // each written on its own
    std::chrono::milliseconds pause{0};  // before every chunk but the first
    peer_ending ending = peer_ending::answer_on;

    peer_turn then(peer_ending next) const;
};

peer_turn reply(std::string text);
// Pauses between the chunks, so that the client meets each in a read of its own.
peer_turn reply_in_chunks(std::vector<std::string> chunks, std::chrono::milliseconds pause = 20ms);
peer_turn reply_bytewise(std::string_view text, std::chrono::milliseconds pause = 2ms);
peer_turn close_connection();
peer_turn reset_connection();
peer_turn stay_silent();

class scripted_peer {
public:
    // Listens before it returns, so a client may connect at once; throws when it cannot.
    // The first turn is the greeting; an empty script greets with PEER_GREETING. Past the
    // script the peer answers 354 to DATA, 221 to QUIT and 250 to anything else, the end of
    // the data phase included.
    explicit scripted_peer(const std::string& address, std::vector<peer_turn> script = {},
                           std::chrono::milliseconds read_deadline = PEER_READ_DEADLINE);
    // Ends the conversation: a client still waiting for an answer reads end of stream.
    ~scripted_peer();
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    // True once the connection is over: the client has closed it (so every byte it sent has
    // been recorded), or the peer has reset it. False at the deadline.
    bool wait_for_close(std::chrono::milliseconds deadline = PEER_DEADLINE);
    // True once the bytes received contain `text`; false at the deadline.
    bool wait_until_received(std::string_view text,
                             std::chrono::milliseconds deadline = PEER_DEADLINE);

    std::string transcript() const;  // every byte received so far

private:
    enum class course { answering, recording, over };

    void serve();
    void converse(int connection);
    course play(int connection, const peer_turn& turn);
    bool client_speaks_in_time(int connection) const;
    void abort_connection(int connection);
    void close_connection(int connection);
    bool wait_until_stalled(int connection);  // false when the peer is stopped first
    // Records the bytes through the header block's empty line and not one more; false when
    // the client closes, stops sending or the peer is stopped first.
    bool receive_header_block(int connection);
    void record(const char* bytes, std::size_t size);
    peer_turn next_turn(const std::string& unit, bool data_phase);
    bool pause(std::chrono::milliseconds length);
    void finish();

    const std::vector<peer_turn> script_;
    const std::chrono::milliseconds read_deadline_;
    std::size_t next_turn_ = 0;
    int listener_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int connection_ = -1;  // owned by the serving thread until it has ended
    std::string received_;
    bool over_ = false;
    bool stopping_ = false;

    std::thread thread_;  // started once everything above is set
};

}  // namespace zintra::test

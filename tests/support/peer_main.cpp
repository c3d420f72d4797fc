// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// zintra-test-peer ADDRESS TRANSCRIPT [REPLY...]: the scripted peer as a program, for tests
// that drive the library from another process (a Python test, or zintra.dll under Wine).
// It prints "ready" once it listens, serves one connection (the first REPLY is the greeting,
// each further one answers the next command line or data phase) and, once the connection is
// over, writes every byte it received to TRANSCRIPT and exits 0. REPLY texts take the
// escapes \r, \n and \\, and \| between the chunks of a reply that leave in separate writes.
// The words "close" and "reset" end the connection instead of answering; "+close", "+reset",
// "+stall" and "+close-after-headers" end it that way right after the REPLY before them.
#include "support/scripted_peer.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zintra::test;

constexpr int USAGE_ERROR = 64;
// A client that has not finished by then never will; the calling test has failed anyway.
constexpr std::chrono::milliseconds CONVERSATION_DEADLINE = 300s;

constexpr const char* USAGE =
    "usage: zintra-test-peer ADDRESS TRANSCRIPT [REPLY...]\n"
    "Listens on ADDRESS port 25 and serves one SMTP client from the REPLYs (greeting\n"
    "first), then writes the bytes received to TRANSCRIPT. A REPLY takes the escapes\n"
    "\\r \\n \\\\, and \\| where it is cut into chunks sent in separate writes.\n"
    "Instead of a REPLY: close (close the connection) or reset (reset it).\n"
    "After a REPLY: +close, +reset, +stall (stop reading, reset once the client's\n"
    "unread bytes have piled up) or +close-after-headers (take in the message's header\n"
    "block, then close, so that the bytes after it meet a reset) ends the connection\n"
    "once that REPLY is out.\n";

// The reply's chunks, with the escapes decoded.
std::vector<std::string> decode_chunks(std::string_view text)
{
    std::vector<std::string> chunks(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            chunks.back() += text[i];
            continue;
        }
        switch (const char next = text[++i]) {
        case 'r': chunks.back() += '\r'; break;
        case 'n': chunks.back() += '\n'; break;
        case '\\': chunks.back() += '\\'; break;
        case '|': chunks.emplace_back(); break;
        default: chunks.back() += '\\'; chunks.back() += next;
        }
    }
    return chunks;
}

std::optional<peer_ending> ending_word(std::string_view word)
{
    if (word == "+close") return peer_ending::close;
    if (word == "+reset") return peer_ending::reset;
    if (word == "+stall") return peer_ending::reset_when_stalled;
    if (word == "+close-after-headers") return peer_ending::close_after_headers;
    return std::nullopt;
}

// The script the words describe; nothing when a word ends a turn that is not there.
std::optional<std::vector<peer_turn>> script_of(char** words, int count)
{
    std::vector<peer_turn> script;
    for (int i = 0; i < count; ++i) {
        const std::string_view word = words[i];
        if (const std::optional<peer_ending> ending = ending_word(word)) {
            if (script.empty() || script.back().ending != peer_ending::answer_on)
                return std::nullopt;
            script.back().ending = *ending;
        } else if (word == "close") {
            script.push_back(close_connection());
        } else if (word == "reset") {
            script.push_back(reset_connection());
        } else {
            script.push_back(reply_in_chunks(decode_chunks(word)));
        }
    }
    return script;
}

bool write_transcript(const char* path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<std::vector<peer_turn>> script;
    if (argc >= 3) script = script_of(argv + 3, argc - 3);
    if (!script) {
        std::cerr << USAGE;
        return USAGE_ERROR;
    }
    try {
        scripted_peer peer(argv[1], std::move(*script));
        std::cout << "ready" << std::endl;
        const bool over = peer.wait_for_close(CONVERSATION_DEADLINE);
        if (!write_transcript(argv[2], peer.transcript())) {
            std::cerr << "zintra-test-peer: cannot write " << argv[2] << '\n';
            return 1;
        }
        if (!over) {
            std::cerr << "zintra-test-peer: the connection was not over in time\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "zintra-test-peer: " << error.what() << '\n';
        return 1;
    }
    return 0;
}

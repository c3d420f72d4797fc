// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// zintra-test-peer ADDRESS TRANSCRIPT [REPLY...]: the scripted peer as a program, for tests
// that drive the library from another process (a Python test, or zintra.dll under Wine).
// It prints "ready" once it listens, serves one connection (the first REPLY is the greeting,
// each further one answers the next command line or data phase) and, once the connection is
// over, writes every byte it received to TRANSCRIPT and exits 0. REPLY texts take the
// words of support/peer_words.h: a reply with the escapes \r, \n, \t, \\ and \xHH, and \|
// between the chunks that leave in separate writes, or a word that ends the conversation.
// With --scenario TABLE LABEL in place of the REPLYs, it plays the peer's script of that
// scenario of the scenario table.
#include "support/peer_words.h"
#include "support/scenario_table.h"
#include "support/scripted_peer.h"

#include <cstdio>
#include <algorithm>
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
    "       zintra-test-peer ADDRESS TRANSCRIPT --scenario TABLE LABEL\n"
    "Listens on ADDRESS port 25 and serves one SMTP client from the REPLYs (greeting\n"
    "first), then writes the bytes received to TRANSCRIPT. A REPLY takes the escapes\n"
    "\\r \\n \\t \\\\ \\xHH, and \\| where it is cut into chunks sent in separate writes.\n"
    "Instead of a REPLY: close (close the connection), reset (reset it) or silent.\n"
    "After a REPLY: +close, +reset, +gone (close, then reset at once), +stall (stop\n"
    "reading, reset once the client's unread bytes have piled up) or\n"
    "+close-after-headers (take in the message's header block, then close, so that the\n"
    "bytes after it meet a reset) ends the connection once that REPLY is out.\n"
    "With --scenario, the script is that of the scenario LABEL of the table TABLE.\n";

bool write_transcript(const char* path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + std::min(argc, 3), argv + argc);
    const bool from_table = !words.empty() && words[0] == "--scenario";
    std::optional<std::vector<peer_turn>> script;
    if (argc >= 3 && !from_table) script = script_of_words(words);
    if (!script && !(from_table && words.size() == 3)) {
        std::cerr << USAGE;
        return USAGE_ERROR;
    }
    try {
        if (from_table)
            script =
                scenario_table(words[1]).row(words[2], scenario_setting{argv[1], "", ""}).script;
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

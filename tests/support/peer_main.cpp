// zintra-test-peer ADDRESS TRANSCRIPT [REPLY...]: the scripted peer as a program, for tests
// that drive the library from another process (a Python test, or zintra.dll under Wine).
// It prints "ready" once it listens, serves one connection (the first REPLY is the greeting,
// each further one answers the next command line or data phase, the word "close" closes
// instead of answering) and, once the connection is over, writes every byte it received to
// TRANSCRIPT and exits 0. REPLY texts take the escapes \r, \n and \\.
#include "support/scripted_peer.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zintra::test;

constexpr int USAGE_ERROR = 64;
// A client that has not finished by then never will; the calling test has failed anyway.
constexpr std::chrono::milliseconds CONVERSATION_DEADLINE = 300s;

std::string decode_escapes(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            decoded += text[i];
            continue;
        }
        switch (const char next = text[++i]) {
        case 'r': decoded += '\r'; break;
        case 'n': decoded += '\n'; break;
        case '\\': decoded += '\\'; break;
        default: decoded += '\\'; decoded += next;
        }
    }
    return decoded;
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
    if (argc < 3) {
        std::cerr
            << "usage: zintra-test-peer ADDRESS TRANSCRIPT [REPLY...]\n"
               "Listens on ADDRESS port 25 and serves one SMTP client from the REPLYs\n"
               "(greeting first; \"close\" closes instead of answering; escapes \\r \\n \\\\),\n"
               "then writes the bytes received to TRANSCRIPT.\n";
        return USAGE_ERROR;
    }
    std::vector<peer_turn> script;
    for (int i = 3; i < argc; ++i)
        script.push_back(std::string_view(argv[i]) == "close" ? close_connection()
                                                              : reply(decode_escapes(argv[i])));
    try {
        scripted_peer peer(argv[1], std::move(script));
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

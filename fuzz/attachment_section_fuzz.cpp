// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Builds attachment sections from fuzzed lists over a small fixture folder. Input bytes
// map onto a few characters so that the items name the fixture files, missing files and a
// folder. Each listed fixture file must give exactly one part, and the section is closed.
#include "support/encoder_internals.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view CLOSING = "\r\n--------------58554A5F21AA--\r\n\r\n";
constexpr std::string_view PART_START = "Content-Type: application/octet-stream; name=\"";
constexpr char CHARACTERS[] = "abcd, \\.";  // a, b, c and "b c" are files; d is a folder

void write_file(const char* name, std::size_t size)
{
    std::FILE* file = std::fopen(name, "wb");
    for (std::size_t i = 0; i < size; ++i) std::fputc(static_cast<int>(i * 7 % 256), file);
    std::fclose(file);
}

bool is_fixture_file(const std::string& item)
{
    return item == "a" || item == "b" || item == "c" || item == "b c";
}

std::size_t count_of(std::string_view text, std::string_view piece)
{
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

char fixture_folder[] = "/tmp/zintra-fuzz-XXXXXX";

void remove_fixture()
{
    for (const char* name : {"a", "b", "c", "b c"}) std::remove(name);
    rmdir("d");
    rmdir(fixture_folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (mkdtemp(fixture_folder) == nullptr || chdir(fixture_folder) != 0) std::abort();
    std::atexit(remove_fixture);
    write_file("a", 0);
    write_file("b", 1080);
    write_file("c", 1081);
    write_file("b c", 54);
    mkdir("d", 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string list;
    for (std::size_t i = 0; i < size; ++i) list += CHARACTERS[data[i] % (sizeof CHARACTERS - 1)];

    std::size_t expected_parts = 0;
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (is_fixture_file(std::string(rest.substr(0, comma)))) ++expected_parts;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }

    std::string section;
    if (zintra::test::build_attachment_section(list, section) != 0) __builtin_trap();
    const std::string_view text = section;
    if (text.size() < CLOSING.size() || text.substr(text.size() - CLOSING.size()) != CLOSING)
        __builtin_trap();
    if (count_of(text, PART_START) != expected_parts) __builtin_trap();
    return 0;
}

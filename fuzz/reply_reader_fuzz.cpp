// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Feeds arbitrary server bytes to the reply reader in arbitrary chunks. The first byte
// picks the chunk size; every split of the same bytes must yield the same replies.
#include "smtp/reply_reader.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct reply {
    std::string text;
    long code;
};

std::vector<reply> read_all(const char* data, std::size_t size, std::size_t chunk)
{
    std::vector<reply> replies;
    zintra::reply_reader reader;
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece = std::min(chunk, size - at);
        std::size_t offset = 0;
        while (offset < piece) {
            offset += reader.feed(data + at + offset, piece - offset);
            if (reader.complete()) {
                if (reader.size() > zintra::REPLY_CAPACITY || reader.text()[reader.size()] != '\0')
                    __builtin_trap();
                replies.push_back({std::string(reader.text(), reader.size()), reader.code()});
                reader.reset();
            }
        }
        at += piece;
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 17 + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const auto whole = read_all(bytes, size - 1, size);
    const auto split = read_all(bytes, size - 1, chunk);
    if (whole.size() != split.size()) __builtin_trap();
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (whole[i].text != split[i].text || whole[i].code != split[i].code) __builtin_trap();
    return 0;
}

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The block encoder's output must decode to its input and keep the line layout: lines of
// 72 characters with CR LF, the last one shorter or equal, padding only at the end. The
// portable encoder must write the same bytes as the one called (AVX2 where present).
#include "mime/base64.h"
#include "support/encoder_internals.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int value_of(char c)
{
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto at = alphabet.find(c);
    if (at == std::string_view::npos) __builtin_trap();
    return static_cast<int>(at);
}

std::vector<std::uint8_t> decoded(std::string_view characters)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 4 <= characters.size(); i += 4) {
        const std::string_view group = characters.substr(i, 4);
        const bool last = i + 4 == characters.size();
        const int pad = group[3] == '=' ? (group[2] == '=' ? 2 : 1) : 0;
        if (pad > 0 && !last) __builtin_trap();
        const std::uint32_t bits = value_of(group[0]) << 18 | value_of(group[1]) << 12 |
                                   (pad == 2 ? 0 : value_of(group[2]) << 6) |
                                   (pad >= 1 ? 0 : value_of(group[3]));
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto count = static_cast<std::int32_t>(size);
    std::vector<char> output(static_cast<std::size_t>(zintra::base64_encoded_size(count)));
    const std::int32_t written = zintra::base64_encode_block(data, output.data(), count);
    if (written != static_cast<std::int32_t>(output.size())) __builtin_trap();
    std::vector<char> portable(output.size());
    if (zintra::base64_encode_block_portable(data, portable.data(), count) != written ||
        portable != output)
        __builtin_trap();

    std::string_view rest(output.data(), output.size());
    std::string characters;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        if (end == std::string_view::npos || end == 0 || end > 72) __builtin_trap();
        if (end < 72 && end + 2 != rest.size()) __builtin_trap();  // only the last line is short
        characters.append(rest.substr(0, end));
        rest.remove_prefix(end + 2);
    }
    if (characters.size() % 4 != 0) __builtin_trap();
    const auto back = decoded(characters);
    if (back.size() != size || (size > 0 && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
    return 0;
}

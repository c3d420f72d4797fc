// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A plain base64 encoder and a strict decoder, written apart from the library's own encoder
// so that its output can be checked against something it does not share code with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zintra::test {

// Base64 of `bytes` in lines of 72 characters, each followed by CR LF.
inline std::string reference_base64_lines(std::string_view bytes)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::string line;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t present = bytes.size() - at < 3 ? bytes.size() - at : 3;
        const std::uint32_t b0 = static_cast<std::uint8_t>(bytes[at]);
        const std::uint32_t b1 = present > 1 ? static_cast<std::uint8_t>(bytes[at + 1]) : 0;
        const std::uint32_t b2 = present > 2 ? static_cast<std::uint8_t>(bytes[at + 2]) : 0;
        line += alphabet[b0 >> 2];
        line += alphabet[(b0 & 3) << 4 | b1 >> 4];
        line += present > 1 ? alphabet[(b1 & 15) << 2 | b2 >> 6] : '=';
        line += present > 2 ? alphabet[b2 & 63] : '=';
        if (line.size() == 72) {
            text += line + "\r\n";
            line.clear();
        }
    }
    if (!line.empty()) text += line + "\r\n";
    return text;
}

namespace detail {

inline int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace detail

// Decodes base64 lines that each end with CR LF; nothing for any other text, including
// padding anywhere but at the very end.
inline std::optional<std::string> decode_base64_lines(std::string_view text)
{
    std::string characters;
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        characters.append(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
    if (characters.size() % 4 != 0) return std::nullopt;

    std::string bytes;
    for (std::size_t at = 0; at < characters.size(); at += 4) {
        const bool last = at + 4 == characters.size();
        int padding = 0;
        if (last && characters[at + 3] == '=') padding = characters[at + 2] == '=' ? 2 : 1;
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            const int value = i >= 4 - padding ? 0 : detail::base64_value(characters[at + i]);
            if (value < 0) return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(value);
        }
        bytes += static_cast<char>(bits >> 16);
        if (padding < 2) bytes += static_cast<char>(bits >> 8 & 0xFF);
        if (padding < 1) bytes += static_cast<char>(bits & 0xFF);
    }
    return bytes;
}

}  // namespace zintra::test

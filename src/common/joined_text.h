// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Texts joined from literals at compile time, so that a value that several literals hold
// (the MIME boundary, say) is written once and every literal is spelt from it.
#pragma once

#include <cstddef>
#include <string_view>

namespace zintra {

template <std::size_t length>
struct joined_text {
    char bytes[length + 1] = {};  // NUL-terminated, as the literals were

    constexpr std::string_view view() const { return std::string_view(bytes, length); }
    constexpr operator std::string_view() const { return view(); }
};

// The literals one after the other, without their NULs.
template <std::size_t... sizes>
constexpr joined_text<(0 + ... + (sizes - 1))> join(const char (&... parts)[sizes])
{
    joined_text<(0 + ... + (sizes - 1))> text;
    std::size_t at = 0;
    const auto append = [&text, &at](const char* part, std::size_t size) {
        for (std::size_t i = 0; i + 1 < size; ++i) text.bytes[at++] = part[i];
    };
    (append(parts, sizes), ...);
    return text;
}

}  // namespace zintra

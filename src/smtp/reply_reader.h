// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Collects one SMTP reply from the bytes a server sends, however they were split into
// reads. A reply ends with its first line whose fourth character is not a hyphen; only its
// first REPLY_CAPACITY bytes are kept, so a server cannot make a reply grow memory.
#pragma once

#include <cstddef>

namespace zintra {

inline constexpr std::size_t REPLY_CAPACITY = 256;

class reply_reader {
public:
    // Takes bytes of the reply and returns how many of them belong to it; bytes after the
    // reply's last line are left for the next reply.
    std::size_t feed(const char* data, std::size_t size);
    bool complete() const { return complete_; }
    void reset() { *this = reply_reader{}; }

    // The reply's first bytes, all its lines as far as they fit, NUL-terminated.
    const char* text() const { return text_; }
    std::size_t size() const { return size_; }
    // The number at the start of the text, read the way atoi reads it.
    long code() const;

private:
    char text_[REPLY_CAPACITY + 1] = {};
    std::size_t size_ = 0;
    std::size_t column_ = 0;  // position of the next byte within its line
    bool continued_ = false;  // the current line has a hyphen after its code
    bool complete_ = false;
};

}  // namespace zintra

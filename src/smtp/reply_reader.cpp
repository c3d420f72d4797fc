// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "smtp/reply_reader.h"

#include <cstdlib>

namespace zintra {

std::size_t reply_reader::feed(const char* data, std::size_t size)
{
    std::size_t taken = 0;
    while (taken < size && !complete_) {
        const char byte = data[taken++];
        if (size_ < REPLY_CAPACITY) {
            text_[size_++] = byte;
            text_[size_] = '\0';
        }
        if (byte == '\n') {
            complete_ = !continued_;
            column_ = 0;
            continued_ = false;
        } else {
            if (column_ == 3) continued_ = byte == '-';
            ++column_;
        }
    }
    return taken;
}

long reply_reader::code() const
{
    // strtol reads like atoi but stays defined when the digits overflow.
    return std::strtol(text_, nullptr, 10);
}

}  // namespace zintra

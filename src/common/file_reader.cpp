// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "common/file_reader.h"

namespace zintra {

char* file_reader::chunk()
{
    if (!chunk_) chunk_.reset(new char[chunk_size_]);
    return chunk_.get();
}

file_reader::outcome file_reader::unsized_contents::read(std::FILE* file)
{
    for (;;) {
        // Owned before the list grows, which may throw too.
        std::unique_ptr<char[]> block(new char[block_size_]);
        blocks_.push_back(std::move(block));
        last_size_ = platform::read_file(file, blocks_.back().get(), block_size_);
        size_ += last_size_;
        if (size_ > LONGEST_UNSIZED_FILE) return outcome::too_long;
        if (last_size_ < block_size_)
            return std::ferror(file) ? outcome::read_failed : outcome::whole;
    }
}

}  // namespace zintra

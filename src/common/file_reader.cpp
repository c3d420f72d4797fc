// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "common/file_reader.h"

namespace zintra {

namespace {

// The bytes from `at` to the next multiple of read_buffer::ALIGNMENT.
std::size_t bytes_to_alignment(const char* at)
{
    const std::size_t past = reinterpret_cast<std::uintptr_t>(at) % read_buffer::ALIGNMENT;
    return past == 0 ? 0 : read_buffer::ALIGNMENT - past;
}

}  // namespace

read_buffer::read_buffer(std::size_t size) : storage_(new char[size + ALIGNMENT - 1])
{
    start_ = storage_.get() + bytes_to_alignment(storage_.get());
}

char* file_reader::chunk()
{
    if (!chunk_) chunk_.emplace(chunk_size_);
    return chunk_->data();
}

file_reader::outcome file_reader::unsized_contents::read(std::FILE* file)
{
    for (;;) {
        // Owned before the list grows, which may throw too.
        read_buffer block(block_size_);
        blocks_.push_back(std::move(block));
        last_size_ = platform::read_file(file, blocks_.back().data(), block_size_);
        size_ += last_size_;
        if (size_ > LONGEST_UNSIZED_FILE) return outcome::too_long;
        if (last_size_ < block_size_)
            return std::ferror(file) ? outcome::read_failed : outcome::whole;
    }
}

}  // namespace zintra

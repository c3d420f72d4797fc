// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Files that cannot tell their size (a pipe, a FIFO, a device, a file of /proc) are read
// whole before they are encoded, into blocks that never move: the size is then known when
// room is taken for the encoding, and no large buffer is copied as such a file goes on.
// They are read to their end, but no further than LONGEST_UNSIZED_FILE bytes: far above
// any server's message size limit, within what either build can hold, and well short of
// what a file that never ends (/dev/zero) would otherwise take of the host's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace zintra {

inline constexpr std::uint64_t LONGEST_UNSIZED_FILE = std::uint64_t{1} << 30;  // 1 GiB

class unsized_file_contents {
public:
    enum class outcome { whole, too_long, read_failed };

    explicit unsized_file_contents(std::size_t block_size) : block_size_(block_size) {}

    // Reads `file` to its end, or until it has given more than LONGEST_UNSIZED_FILE bytes.
    // Throws std::bad_alloc when a block cannot be had.
    outcome read(std::FILE* file);
    std::uint64_t size() const { return size_; }

    // Calls `visit(bytes)` for each block in order, every one full but the last, and hands
    // each block's memory back once its call has returned.
    template <typename visitor>
    void drain(visitor visit)
    {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const bool last = i + 1 == blocks_.size();
            visit(std::string_view(blocks_[i].get(), last ? last_size_ : block_size_));
            blocks_[i].reset();
        }
    }

private:
    const std::size_t block_size_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t last_size_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace zintra

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The one reader of the files that go into a message, the body file and the attachments:
// their bytes are handed on in order, a chunk at a time, read into one buffer that the
// reader keeps for every file it reads. A file that cannot tell its size (a pipe, a FIFO, a
// device, a file of /proc) is read whole first, into blocks that never move, so its size is
// known before room is taken for what it becomes and no large buffer is copied as it goes
// on. It is read to its end, but no further than LONGEST_UNSIZED_FILE bytes: far above any
// server's message size limit, within what either build can hold, and well short of what a
// file that never ends (/dev/zero) would otherwise take of the host's memory.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zintra {

inline constexpr std::uint64_t LONGEST_UNSIZED_FILE = std::uint64_t{1} << 30;  // 1 GiB

// How much of a file that tells its size is read. The two files of a message are taken in
// differently, and so are read by different rules.
enum class read_extent {
    // The size it had when opened: the body file, whose contents are sized from it and read
    // whole before the first command. One that shrinks meanwhile gives the bytes that were
    // there; one that grows gives no more.
    size_when_opened,
    // Until a read finds the end: an attachment, encoded chunk by chunk as it is read, while
    // the server waits in the data phase. One that grows meanwhile gives what it has grown
    // by.
    end_of_file,
};

// Where the size that the reader reports before a file's bytes comes from.
enum class size_source {
    told_by_the_file,  // the size the file had when opened
    read_whole_first,  // a file that cannot tell its size: the bytes that it gave
};

// Memory that a file is read into, starting on a cache line: on some processors the
// kernel's copy into memory that starts a few bytes past one, as a large block from the
// allocator does, takes up to half as long again.
class read_buffer {
public:
    static constexpr std::size_t ALIGNMENT = 64;

    // Throws std::bad_alloc when the memory cannot be had.
    explicit read_buffer(std::size_t size);
    char* data() const { return start_; }
    void release()
    {
        storage_.reset();
        start_ = nullptr;
    }

private:
    std::unique_ptr<char[]> storage_;
    char* start_;
};

class file_reader {
public:
    enum class outcome { whole, too_long, read_failed };

    // `chunk_size`: the bytes asked of one read, and the most handed on at once.
    file_reader(std::size_t chunk_size, read_extent extent)
        : chunk_size_(chunk_size), extent_(extent)
    {
    }

    // Reads `file` and hands its bytes to `consume(std::string_view)`, in order. First
    // `expect(std::uint64_t size, size_source source)` learns the size, before any byte
    // is handed on; for a file that cannot tell its size, only once the whole file has
    // been read, and not at all when that read fails. Throws std::bad_alloc when memory
    // for the chunk or a block cannot be had.
    template <typename size_hook, typename consumer>
    outcome read(std::FILE* file, size_hook expect, consumer consume)
    {
        const std::int64_t size = platform::file_size(file);
        if (size > 0) {
            expect(static_cast<std::uint64_t>(size), size_source::told_by_the_file);
            return read_chunks(file, static_cast<std::uint64_t>(size), consume);
        }
        unsized_contents whole(chunk_size_);
        if (const outcome result = whole.read(file); result != outcome::whole) return result;
        expect(whole.size(), size_source::read_whole_first);
        whole.drain(consume);
        return outcome::whole;
    }

private:
    template <typename consumer>
    outcome read_chunks(std::FILE* file, std::uint64_t size, consumer& consume)
    {
        char* const buffer = chunk();
        // A file read to its end is read for as long as it gives whole chunks.
        std::uint64_t left = extent_ == read_extent::size_when_opened ? size : UINT64_MAX;
        while (left > 0) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, left));
            const std::size_t got = platform::read_file(file, buffer, wanted);
            consume(std::string_view(buffer, got));
            if (got < wanted) break;
            left -= got;
        }
        return std::ferror(file) ? outcome::read_failed : outcome::whole;
    }

    // The chunk, allocated at the first read that needs it.
    char* chunk();

    // A file that cannot tell its size, read whole into blocks of the chunk's size.
    class unsized_contents {
    public:
        explicit unsized_contents(std::size_t block_size) : block_size_(block_size) {}

        // Reads `file` to its end, or until it has given more than LONGEST_UNSIZED_FILE
        // bytes. Throws std::bad_alloc when a block cannot be had.
        outcome read(std::FILE* file);
        std::uint64_t size() const { return size_; }

        // Calls `visit(bytes)` for each block in order, every one full but the last, and
        // hands each block's memory back once its call has returned.
        template <typename visitor>
        void drain(visitor& visit)
        {
            for (std::size_t i = 0; i < blocks_.size(); ++i) {
                const bool last = i + 1 == blocks_.size();
                visit(std::string_view(blocks_[i].data(), last ? last_size_ : block_size_));
                blocks_[i].release();
            }
        }

    private:
        const std::size_t block_size_;
        std::vector<read_buffer> blocks_;
        std::size_t last_size_ = 0;
        std::uint64_t size_ = 0;
    };

    const std::size_t chunk_size_;
    const read_extent extent_;
    std::optional<read_buffer> chunk_;
};

}  // namespace zintra

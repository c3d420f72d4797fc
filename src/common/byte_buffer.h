// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A growing run of bytes whose room is handed out unfilled, where a std::string would first
// write zeros over all of it: the encoders and reads write every byte they keep. Its memory
// comes from ::operator new, as a string's does, so a failed allocation throws
// std::bad_alloc as any other allocation of the library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace zintra {

class byte_buffer {
public:
    const char* data() const { return bytes_.get(); }
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return std::string_view(bytes_.get(), size_); }

    // Room for at least `count` bytes in all, kept as they are.
    void reserve(std::size_t count)
    {
        if (count <= capacity_) return;
        storage larger(static_cast<char*>(::operator new(count)));
        if (size_ > 0) std::memcpy(larger.get(), bytes_.get(), size_);
        bytes_ = std::move(larger);
        capacity_ = count;
        backed_ = size_;  // the copy has touched those
    }

    // Room for `count` more bytes after the current ones, unfilled; commit() keeps what
    // was written there. Growing takes half as much again, so that a run of small steps
    // copies the bytes only a few times.
    char* room(std::size_t count)
    {
        if (count > capacity_ - size_) {
            if (count > SIZE_MAX - size_) throw std::bad_alloc();
            const std::size_t needed = size_ + count;
            const std::size_t grown = capacity_ + capacity_ / 2;
            reserve(grown > needed && grown > capacity_ ? grown : needed);
        }
        return bytes_.get() + size_;
    }
    void commit(std::size_t count) { size_ += count; }

    // As room(), for a writer that fills a large buffer from start to end: the room is
    // backed with memory a step ahead of it, in one call per step rather than a page fault
    // at a time, and only a step ahead, so that the pages that the system has just cleared
    // are still in the processor's cache when they are written.
    char* backed_room(std::size_t count)
    {
        char* const at = room(count);
        if (backed_ < size_) backed_ = size_;  // appended without backing
        if (count > backed_ - size_) back_ahead(count);
        return at;
    }

    void append(std::string_view bytes)
    {
        if (bytes.empty()) return;
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
        commit(bytes.size());
    }

    void clear() { size_ = backed_ = 0; }
    // Gives the memory back.
    void release()
    {
        bytes_.reset();
        size_ = capacity_ = backed_ = 0;
    }

private:
    static constexpr std::size_t BACKED_STEP = std::size_t{1} << 20;

    // Backs the room from the backed end to a step (or `count`) past the current bytes.
    void back_ahead(std::size_t count);

    struct deallocate {
        void operator()(char* bytes) const { ::operator delete(bytes); }
    };
    using storage = std::unique_ptr<char, deallocate>;

    storage bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t backed_ = 0;  // bytes from the start that have been backed or written
};

}  // namespace zintra

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The attachment section is reserved once, from every file's size and part name, before any
// part is built, so that no part makes it grow and copy the parts before it. This program
// replaces the global allocation functions to see which blocks the build takes.
#include "mime/attachment_section.h"

#include "support/random_bytes.h"
#include "support/trace_workspace.h"
#include "zintra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

struct allocation {
    const void* block;
    std::size_t size;
};

// Recorded for the thread that records, while it does.
constexpr std::size_t MOST_RECORDED = 4096;
thread_local bool recording = false;
thread_local allocation recorded[MOST_RECORDED];
thread_local std::size_t recorded_count = 0;

void* allocate(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (recording && recorded_count < MOST_RECORDED) recorded[recorded_count++] = {block, size};
    return block;
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

// The blocks that building the section for `list` takes, in order, and the section.
std::vector<allocation> blocks_taken_for(const std::string& list, zintra::byte_buffer& section)
{
    recorded_count = 0;
    recording = true;
    const int result = zintra::build_attachment_section(list, section);
    recording = false;
    EXPECT_EQ(result, SEND_OK);
    EXPECT_LT(recorded_count, MOST_RECORDED);
    return std::vector<allocation>(recorded, recorded + recorded_count);
}

TEST(section_reservation, no_part_makes_the_section_grow)
{
    // Part names as long as a file name can be, 255 bytes, which the header of each part
    // holds twice: the reservation has to count them so.
    const zintra::test::trace_workspace workspace;
    const auto long_name = [](char letter) { return std::string(251, letter) + ".bin"; };
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::size_t>> files;  // name, size
    } rows[] = {
        {"small files with long names", {{long_name('a'), 100}, {long_name('b'), 0},
                                         {long_name('c'), 1}, {long_name('d'), 54}}},
        {"a large file with a long name", {{long_name('e'), 3 << 20}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::string list;
        for (const auto& [name, size] : row.files) {
            zintra::test::write_file(name, zintra::test::pseudo_random_bytes(size, 7));
            list += (list.empty() ? "" : ",") + name;
        }
        zintra::byte_buffer section;
        const std::vector<allocation> blocks = blocks_taken_for(list, section);
        // The section's bytes lie in the first block taken that can hold them all: the one
        // reserved for them, never moved.
        const allocation* first_large = nullptr;
        for (const allocation& block : blocks)
            if (block.size >= section.size()) {
                first_large = &block;
                break;
            }
        ASSERT_NE(first_large, nullptr);
        EXPECT_EQ(first_large->block, static_cast<const void*>(section.data()))
            << "the section grew after its reservation, to " << section.capacity() << " bytes";
    }
}

}  // namespace

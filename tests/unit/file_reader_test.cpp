// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The one reader of the message's files: a file that tells its size is read for the size it
// had when opened (the body file) or to its end (an attachment), whatever happens to it
// meanwhile; one that cannot tell its size is read to its end, up to LONGEST_UNSIZED_FILE
// bytes: one of exactly that size is whole, one byte more is too long.
#include "common/file_reader.h"

#include "support/trace_workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using zintra::file_reader;
using zintra::LONGEST_UNSIZED_FILE;
using zintra::read_buffer;
using zintra::read_extent;
using zintra::size_source;
using zintra::test::trace_workspace;
using zintra::test::write_file;

// The transaction's chunk for the body file.
constexpr std::size_t CHUNK = 128 * 1024;
// The attachment section's chunk: a whole number of base64 lines.
constexpr std::size_t ATTACHMENT_CHUNK = 110592;

struct stream_closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using stream = std::unique_ptr<std::FILE, stream_closer>;

TEST(file_reader, reads_a_file_that_grows_or_shrinks_by_its_rule)
{
    // The file changes while the reader hands on its first chunk: it grows by a chunk and a
    // little more, or loses all but a few bytes of its last chunk.
    const std::string before(3 * CHUNK, 'a');
    const std::string grown(CHUNK + 10, 'b');
    const struct {
        const char* label;
        read_extent extent;
        bool grows;
        std::string read;
    } rows[] = {
        {"body file that grows", read_extent::size_when_opened, true, before},
        {"attachment that grows", read_extent::end_of_file, true, before + grown},
        {"body file that shrinks", read_extent::size_when_opened, false,
         before.substr(0, 2 * CHUNK + 5)},
        {"attachment that shrinks", read_extent::end_of_file, false,
         before.substr(0, 2 * CHUNK + 5)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace workspace;
        write_file("file.bin", before);
        const stream file(std::fopen("file.bin", "rb"));
        ASSERT_NE(file, nullptr);
        std::uint64_t expected_size = 0;
        std::string read;
        const auto change = [&] {
            if (row.grows) {
                const int appender = open("file.bin", O_WRONLY | O_APPEND | O_CLOEXEC);
                ASSERT_EQ(write(appender, grown.data(), grown.size()),
                          static_cast<ssize_t>(grown.size()));
                close(appender);
            } else {
                ASSERT_EQ(truncate("file.bin", 2 * CHUNK + 5), 0);
            }
        };
        const file_reader::outcome outcome = file_reader(CHUNK, row.extent).read(
            file.get(),
            [&](std::uint64_t size, size_source source) {
                expected_size = size;
                EXPECT_EQ(source, size_source::told_by_the_file);
            },
            [&](std::string_view bytes) {
                if (read.empty()) change();
                read.append(bytes);
            });
        EXPECT_EQ(outcome, file_reader::outcome::whole);
        EXPECT_EQ(expected_size, before.size()) << "the size told before the bytes";
        EXPECT_EQ(read.size(), row.read.size());
        EXPECT_EQ(read, row.read);
    }
}

ssize_t read_zeros(void* cookie, char* buffer, std::size_t size)
{
    std::uint64_t& left = *static_cast<std::uint64_t*>(cookie);
    const std::uint64_t given = std::min<std::uint64_t>(size, left);
    std::memset(buffer, 0, static_cast<std::size_t>(given));
    left -= given;
    return static_cast<ssize_t>(given);
}

// A stream that cannot tell its size, as a pipe is, of `left` zero bytes; without the
// system calls of a pipe, a gigabyte goes through it in a fraction of a second.
stream stream_of_zeros(std::uint64_t& left)
{
    cookie_io_functions_t functions{};
    functions.read = read_zeros;
    return stream(fopencookie(&left, "r", functions));
}

TEST(file_reader, reads_a_file_that_cannot_tell_its_size_up_to_the_bound_and_no_further)
{
    const struct {
        const char* label;
        std::uint64_t size;
        file_reader::outcome outcome;
    } rows[] = {
        {"exactly the bound", LONGEST_UNSIZED_FILE, file_reader::outcome::whole},
        {"one byte more", LONGEST_UNSIZED_FILE + 1, file_reader::outcome::too_long},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::uint64_t left = row.size;
        const stream zeros = stream_of_zeros(left);
        ASSERT_NE(zeros, nullptr);
        std::uint64_t told = 0;
        std::uint64_t handed_on = 0;
        const file_reader::outcome outcome = file_reader(CHUNK, read_extent::size_when_opened)
                                                 .read(
                                                     zeros.get(),
                                                     [&](std::uint64_t size, size_source source) {
                                                         told = size;
                                                         EXPECT_EQ(source,
                                                                   size_source::read_whole_first);
                                                     },
                                                     [&](std::string_view bytes) {
                                                         handed_on += bytes.size();
                                                     });
        EXPECT_EQ(outcome, row.outcome);
        if (row.outcome == file_reader::outcome::whole) {
            EXPECT_EQ(told, row.size);
            EXPECT_EQ(handed_on, row.size);
            EXPECT_EQ(left, 0u);
        }
    }
}

TEST(file_reader, hands_on_bytes_read_into_memory_that_starts_on_a_cache_line)
{
    // A 128 KiB block from the allocator starts 16 bytes past a page.
    const struct {
        const char* label;
        std::size_t chunk;
        bool tells_its_size;
    } rows[] = {
        {"body file", CHUNK, true},
        {"attachment", ATTACHMENT_CHUNK, true},
        {"body file that cannot tell its size", CHUNK, false},
        {"attachment that cannot tell its size", ATTACHMENT_CHUNK, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const trace_workspace workspace;
        write_file("file.bin", std::string(3 * row.chunk + 10, 'a'));
        std::uint64_t left = 3 * row.chunk + 10;
        const stream file = row.tells_its_size ? stream(std::fopen("file.bin", "rb"))
                                               : stream_of_zeros(left);
        ASSERT_NE(file, nullptr);
        int pieces = 0;
        const auto check_start = [&](std::string_view bytes) {
            ++pieces;
            const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
            EXPECT_EQ(start % read_buffer::ALIGNMENT, 0u) << "piece " << pieces;
        };
        file_reader reader(row.chunk, read_extent::end_of_file);
        const file_reader::outcome outcome =
            reader.read(file.get(), [](std::uint64_t, size_source) {}, check_start);
        EXPECT_EQ(outcome, file_reader::outcome::whole);
        EXPECT_EQ(pieces, 4);
    }
}

}  // namespace

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A file that cannot tell its size is read to its end, up to LONGEST_UNSIZED_FILE bytes: one
// of exactly that size is whole, one byte more is too long.
#include "common/unsized_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using zintra::LONGEST_UNSIZED_FILE;
using zintra::unsized_file_contents;

// The transaction's block for a body file that cannot tell its size.
constexpr std::size_t BLOCK = 128 * 1024;

ssize_t read_zeros(void* cookie, char* buffer, std::size_t size)
{
    std::uint64_t& left = *static_cast<std::uint64_t*>(cookie);
    const std::uint64_t given = std::min<std::uint64_t>(size, left);
    std::memset(buffer, 0, static_cast<std::size_t>(given));
    left -= given;
    return static_cast<ssize_t>(given);
}

struct stream_closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// A stream that cannot tell its size, as a pipe is, of `left` zero bytes; without the
// system calls of a pipe, a gigabyte goes through it in a fraction of a second.
std::unique_ptr<std::FILE, stream_closer> stream_of_zeros(std::uint64_t& left)
{
    cookie_io_functions_t functions{};
    functions.read = read_zeros;
    return std::unique_ptr<std::FILE, stream_closer>(fopencookie(&left, "r", functions));
}

TEST(unsized_file, is_read_up_to_the_bound_and_no_further)
{
    const struct {
        const char* label;
        std::uint64_t size;
        unsized_file_contents::outcome outcome;
    } rows[] = {
        {"exactly the bound", LONGEST_UNSIZED_FILE, unsized_file_contents::outcome::whole},
        {"one byte more", LONGEST_UNSIZED_FILE + 1, unsized_file_contents::outcome::too_long},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::uint64_t left = row.size;
        const auto stream = stream_of_zeros(left);
        ASSERT_NE(stream, nullptr);
        unsized_file_contents contents(BLOCK);
        EXPECT_EQ(contents.read(stream.get()), row.outcome);
        if (row.outcome == unsized_file_contents::outcome::whole) {
            EXPECT_EQ(contents.size(), row.size);
            EXPECT_EQ(left, 0u);
        }
    }
}

}  // namespace

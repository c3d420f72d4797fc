// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The base64 line encoder: exact sizes and line layout, known answers, a round trip
// through a decoder of the test's own, and random inputs against the reference encoder,
// which shares no code with the library.
// Each runs on the encoder as called (AVX2 where the processor has it) and on the portable one.
#include "mime/base64.h"

#include "support/random_bytes.h"
#include "support/base64_reference.h"
#include "support/encoder_internals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zintra::base64_encode_block;
using zintra::base64_encode_block_portable;
using zintra::base64_encode_group;
using zintra::base64_encoded_size;
using zintra::test::decode_base64_lines;
using zintra::test::pseudo_random_bytes;
using zintra::test::reference_base64_lines;

constexpr char GUARD = '\x5A';
constexpr std::size_t GUARD_SIZE = 16;

using block_encoder = std::int32_t (*)(const std::uint8_t*, char*, std::int32_t);

struct named_encoder {
    const char* name;
    block_encoder encode;
};

class base64_block : public ::testing::TestWithParam<named_encoder> {
protected:
    // Encodes into an area of exactly `room` bytes followed by guard bytes, and fails the
    // test if any guard byte was written. The input is copied to a buffer of its exact
    // size, so that the sanitizer sees any read past it.
    std::string encode_block(std::string_view bytes, std::size_t room) const;
};

std::string base64_block::encode_block(std::string_view bytes, std::size_t room) const
{
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    std::vector<char> output(room + GUARD_SIZE, GUARD);
    const std::int32_t written = GetParam().encode(input.data(), output.data(),
                                                   static_cast<std::int32_t>(input.size()));
    EXPECT_TRUE(std::all_of(output.begin() + static_cast<std::ptrdiff_t>(room), output.end(),
                            [](char c) { return c == GUARD; }))
        << "wrote past the " << room << " bytes of room";
    EXPECT_GE(written, 0);
    return std::string(output.data(), std::min<std::size_t>(static_cast<std::size_t>(written), room));
}

std::vector<std::size_t> line_lengths(std::string_view text)
{
    std::vector<std::size_t> lengths;
    for (std::size_t end; (end = text.find("\r\n")) != std::string_view::npos;) {
        lengths.push_back(end);
        text.remove_prefix(end + 2);
    }
    EXPECT_TRUE(text.empty()) << "text after the last CR LF: " << text;
    return lengths;
}

struct size_case {
    std::size_t count;
    std::size_t encoded;               // bytes written, line ends included
    std::vector<std::size_t> lines;    // characters on each line
};

std::vector<std::size_t> full_lines_then(std::size_t full, std::vector<std::size_t> last)
{
    std::vector<std::size_t> lines(full, 72);
    lines.insert(lines.end(), last.begin(), last.end());
    return lines;
}

TEST_P(base64_block, writes_the_exact_size_and_line_layout)
{
    const std::vector<size_case> cases = {
        {0, 0, {}},
        {1, 6, {4}},
        {2, 6, {4}},
        {3, 6, {4}},
        {53, 74, {72}},
        {54, 74, {72}},
        {55, 80, {72, 4}},
        {1080, 1480, full_lines_then(20, {})},
        {1081, 1486, full_lines_then(20, {4})},
    };
    for (const size_case& row : cases) {
        SCOPED_TRACE(std::to_string(row.count) + " bytes");
        const std::string bytes = pseudo_random_bytes(row.count, static_cast<unsigned>(row.count));
        EXPECT_EQ(base64_encoded_size(static_cast<std::int64_t>(row.count)),
                  static_cast<std::int64_t>(row.encoded));

        const std::string text = encode_block(bytes, row.encoded);
        EXPECT_EQ(text.size(), row.encoded);
        EXPECT_EQ(line_lengths(text), row.lines);

        const std::size_t padding = (3 - row.count % 3) % 3;
        const std::size_t first_pad = text.find('=');
        if (padding == 0) {
            EXPECT_EQ(first_pad, std::string::npos);
        } else {
            EXPECT_EQ(first_pad, text.size() - 2 - padding) << "padding only at the very end";
            EXPECT_EQ(text.substr(text.size() - 2 - padding), std::string(padding, '=') + "\r\n");
        }
        EXPECT_EQ(decode_base64_lines(text), bytes);
    }
}

TEST_P(base64_block, matches_known_answers)
{
    struct known {
        std::string bytes;
        std::string text;
    };
    const std::vector<known> cases = {
        {"f", "Zg==\r\n"},
        {"fo", "Zm8=\r\n"},
        {"foo", "Zm9v\r\n"},
        {"foob", "Zm9vYg==\r\n"},
        {"fooba", "Zm9vYmE=\r\n"},
        {"foobar", "Zm9vYmFy\r\n"},
        {"\xFB\xEF\xFF", "++//\r\n"},
        {std::string(3, '\0'), "AAAA\r\n"},
    };
    for (const known& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.bytes));
        EXPECT_EQ(encode_block(row.bytes, row.text.size()), row.text);
    }
}

TEST(base64, group_encoder_pads_short_groups)
{
    char group[4];
    base64_encode_group('f', 0, 0, 2, group);
    EXPECT_EQ(std::string(group, 4), "Zg==");
    base64_encode_group('f', 'o', 0, 1, group);
    EXPECT_EQ(std::string(group, 4), "Zm8=");
    base64_encode_group('f', 'o', 'o', 0, group);
    EXPECT_EQ(std::string(group, 4), "Zm9v");
    base64_encode_group(0xFF, 0xFF, 0xFF, 0, group);
    EXPECT_EQ(std::string(group, 4), "////");
}

TEST_P(base64_block, round_trips_all_256_byte_values)
{
    std::string every_byte(256, '\0');
    for (int value = 0; value < 256; ++value) every_byte[value] = static_cast<char>(value);
    // 256 bytes: 86 groups, so four full lines and a last one of 56 characters ending in "==".
    const std::size_t room = static_cast<std::size_t>(base64_encoded_size(256));
    const std::string text = encode_block(every_byte, room);
    EXPECT_EQ(line_lengths(text), full_lines_then(4, {56}));
    EXPECT_EQ(text.substr(text.size() - 4), "==\r\n");
    EXPECT_EQ(decode_base64_lines(text), every_byte);
    EXPECT_EQ(text, reference_base64_lines(every_byte));

    // Each value alone, so every position of the alphabet appears in the first character.
    for (int value = 0; value < 256; ++value) {
        const std::string one(1, static_cast<char>(value));
        EXPECT_EQ(decode_base64_lines(encode_block(one, 6)), one) << "byte " << value;
    }
}

TEST_P(base64_block, agrees_with_the_reference_encoder_on_random_inputs)
{
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 600; ++size) sizes.push_back(size);
    for (const std::size_t size : {1079u, 1080u, 1081u, 4095u, 4096u, 65537u, 100003u})
        sizes.push_back(size);

    for (const std::size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string bytes = pseudo_random_bytes(size, static_cast<unsigned>(size) + 7);
        const std::size_t room = static_cast<std::size_t>(base64_encoded_size(
            static_cast<std::int64_t>(size)));
        const std::string text = encode_block(bytes, room);
        EXPECT_EQ(text.size(), room);
        EXPECT_EQ(text, reference_base64_lines(bytes));
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(encoders, base64_block,
                         ::testing::Values(named_encoder{"as_called", base64_encode_block},
                                           named_encoder{"portable", base64_encode_block_portable}),
                         [](const ::testing::TestParamInfo<named_encoder>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

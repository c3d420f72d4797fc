// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The reply reader, fed from tables: where a reply ends, what text and code it keeps, and
// that the outcome never depends on how the bytes were split into reads.
#include "smtp/reply_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using zintra::REPLY_CAPACITY;
using zintra::reply_reader;

// Checks a reader that is fed bytes and reports how many it took, so that bytes after a reply stay
// with the caller. Table rows are turned into one-line descriptions of the expected outcome, and
// the same bytes are fed whole, cut in two at every offset, and one at a time. Each way must give
// the same description. The last two tests drive the reader directly, for the reset needed between
// replies on one stream and for a reply far larger than the kept text.
struct reply_case {
    const char* label;
    std::string reply;  // the bytes that belong to the reply
    std::string after;  // bytes that follow it, left for the next reply
    bool complete;
    long code;
};

// Makes line ends and NUL bytes visible, so that a failed comparison prints on one line and shows
// exactly which byte differs.
std::string escaped(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (c == '\0') text += "\\0";
        else text += c;
    }
    return text;
}

// One line that tells everything a reading ended with, so one comparison shows any
// difference between two readings.
std::string describe(std::size_t taken, bool complete, long code, const std::string& text,
                     bool terminated)
{
    return "taken=" + std::to_string(taken) + " complete=" + std::to_string(complete) +
           " code=" + std::to_string(code) + " terminated=" + std::to_string(terminated) +
           " text=\"" + escaped(text) + "\"";
}

std::string expected_reading(const reply_case& row)
{
    // The count taken covers the whole reply, but the text stops at the capacity. The 257-byte row
    // is taken in full and keeps 256 bytes: its CR stays and its LF is dropped.
    const std::string kept = row.reply.substr(0, REPLY_CAPACITY);
    return describe(row.reply.size(), row.complete, row.code, kept, true);
}

// Feeds `bytes` to a fresh reader in the pieces that `cuts` (ascending offsets) mark, the
// way reads from a socket would deliver them, and describes the outcome.
std::string read_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts)
{
    reply_reader reader;
    std::size_t taken = 0;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    // The end of the input closes the last piece, so an empty `cuts` means a single feed. A cut at
    // 0 or at the very end makes an empty piece, which must change nothing.
    ends.push_back(bytes.size());
    for (const std::size_t to : ends) {
        const std::size_t size = to - from;
        const std::size_t took = reader.feed(bytes.data() + from, size);
        taken += took;
        // A short take means the reply ended inside this piece, or before it. With "250 ok\r\n221
        // bye\r\n" cut at 8, the first feed takes all 8 bytes and the second takes 0 of 9, so
        // `taken` stays 8.
        if (took < size) {
            EXPECT_TRUE(reader.complete()) << "bytes left over before the reply ended";
            break;
        }
        from = to;
    }
    if (reader.complete()) {
        const std::string rest = bytes.substr(taken);
        EXPECT_EQ(reader.feed(rest.data(), rest.size()), 0u) << "a complete reply took more";
    }
    // The size is tested first, so that a wrong size can't index past the text. A full reader has
    // its NUL at index 256, one byte beyond the kept text.
    const bool terminated = reader.size() <= REPLY_CAPACITY && reader.text()[reader.size()] == '\0';
    // The explicit length keeps NUL bytes inside the text, where a plain C string would stop at
    // the first one.
    return describe(taken, reader.complete(), reader.code(),
                    std::string(reader.text(), std::min(reader.size(), REPLY_CAPACITY)),
                    terminated);
}

std::vector<reply_case> reply_cases()
{
    const std::string x300(300, 'x');
    return {
        {"single line", "220 mail.example.org ready\r\n", "", true, 220},
        {"multi-line reply is read whole",
         "250-mail.example.org\r\n250-SIZE 10240000\r\n250 HELP\r\n", "", true, 250},
        {"code alone", "250\r\n", "", true, 250},
        {"code alone, LF only", "250\n", "", true, 250},
        {"LF-only line ends", "220-first\n220 second\n", "", true, 220},
        {"lone CR does not end a line", "250-a\rb\r\n250 c\r\n", "", true, 250},
        {"continuation lines with different codes", "220-greeting\r\n250-other\r\n354 last\r\n",
         "", true, 220},
        {"empty line", "\r\n", "", true, 0},
        {"empty LF-only line", "\n", "", true, 0},
        {"empty line ends a multi-line reply", "250-a\r\n\r\n", "250 b\r\n", true, 250},
        {"line shorter than a code", "25\r\n", "250 x\r\n", true, 25},
        {"hyphen before the fourth character", "25-x\r\n", "250 y\r\n", true, 25},
        {"hyphen after the fourth character", "250 a-b\r\n", "250 c\r\n", true, 250},
        {"NUL byte in the text", std::string("250 a\0b\r\n", 9), "", true, 250},
        {"NUL byte in the code", std::string("2\0" "50 x\r\n", 8), "", true, 2},
        {"non-digit text", "hello there\r\n", "", true, 0},
        {"non-digit text with a hyphen fourth", "abc-def\r\nxyz\r\n", "", true, 0},
        {"leading spaces", "  250 ok\r\n", "", true, 250},
        {"leading tab", "\t354 go\r\n", "", true, 354},
        {"plus sign", "+250 ok\r\n", "", true, 250},
        {"minus sign", "-250 ok\r\n", "", true, -250},
        {"digits run into letters", "250ok\r\n", "", true, 250},
        // 2^32 + 250: where long has 32 bits, strtol saturates it instead.
        {"number past 32 bits does not wrap to 250", "4294967546 ok\r\n", "", true,
         static_cast<long>(std::min<long long>(4294967546LL, LONG_MAX))},
        {"huge number saturates", "99999999999999999999999999 ok\r\n", "", true, LONG_MAX},
        {"huge negative number saturates", "-99999999999999999999999999\r\n", "", true, LONG_MIN},
        {"reply of exactly 256 bytes", "250 " + std::string(250, 'x') + "\r\n", "", true, 250},
        {"reply of 257 bytes", "250 " + std::string(251, 'x') + "\r\n", "221 next\r\n", true, 250},
        {"line longer than the buffer", "250 " + x300 + "\r\n", "221 next\r\n", true, 250},
        {"lines past the buffer still continue the reply",
         "250-" + x300 + "\r\n250-more\r\n250 end\r\n", "354 go\r\n", true, 250},
        {"bytes after the reply are not taken", "250 ok\r\n", "221 bye\r\n", true, 250},
        {"part of the next reply is not taken", "220 hi\r\n", "25", true, 220},
        {"line without its end", "250 no line end", "", false, 250},
        {"multi-line reply without its last line", "250-first\r\n250-second\r\n", "", false, 250},
        {"long line without its end", "250 " + x300, "", false, 250},
        {"nothing yet", "", "", false, 0},
    };
}

TEST(reply_reader, reads_each_reply_as_a_whole)
{
    for (const reply_case& row : reply_cases()) {
        SCOPED_TRACE(row.label);
        // With no cuts, the bytes of the next reply arrive in the same feed as the reply itself.
        EXPECT_EQ(read_in_pieces(row.reply + row.after, {}), expected_reading(row));
    }
}

TEST(reply_reader, gives_the_same_reply_for_every_split_into_two_reads)
{
    for (const reply_case& row : reply_cases()) {
        SCOPED_TRACE(row.label);
        const std::string bytes = row.reply + row.after;
        // Both ends are included, so one of the two reads can be empty. HasFailure covers the
        // whole test, so after one failure the later rows try no cuts either.
        for (std::size_t cut = 0; cut <= bytes.size() && !HasFailure(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(read_in_pieces(bytes, {cut}), expected_reading(row));
        }
    }
}

TEST(reply_reader, gives_the_same_reply_byte_by_byte)
{
    for (const reply_case& row : reply_cases()) {
        SCOPED_TRACE(row.label);
        const std::string bytes = row.reply + row.after;
        std::vector<std::size_t> every_byte;
        // Offsets 0 and the full size are left out, since read_in_pieces starts at the one and
        // adds the other. An empty input gives one empty feed.
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(read_in_pieces(bytes, every_byte), expected_reading(row));
    }
}

TEST(reply_reader, reads_successive_replies_from_one_stream_after_reset)
{
    const std::string stream = "220-welcome\r\n220 ready\r\n250 hello\r\n";
    reply_reader reader;
    // The whole stream is offered, but only the first reply's two lines are taken: 13 + 11 = 24
    // bytes. That count is where the second feed starts.
    const std::size_t first = reader.feed(stream.data(), stream.size());
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(std::string(reader.text(), reader.size()), "220-welcome\r\n220 ready\r\n");

    // Without this the reader stays complete and takes nothing more.
    reader.reset();
    EXPECT_FALSE(reader.complete());
    EXPECT_EQ(reader.size(), 0u);
    const std::size_t second = reader.feed(stream.data() + first, stream.size() - first);
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(first + second, stream.size());
    EXPECT_EQ(std::string(reader.text(), reader.size()), "250 hello\r\n");
    EXPECT_EQ(reader.code(), 250);
}

TEST(reply_reader, keeps_no_more_than_its_capacity_of_a_long_reply)
{
    // A server may send any amount before the last line; the text stays at 256 bytes.
    std::string flood;
    // Each line is 106 bytes, so the buffer fills during the third one. The reader must go on
    // finding line ends and fourth characters in bytes it no longer stores.
    for (int line = 0; line < 1000; ++line) flood += "250-" + std::string(100, 'a') + "\r\n";
    flood += "250 done\r\n";
    reply_reader reader;
    // The return value counts bytes consumed, not bytes kept: 106010 here, against 256 of text.
    EXPECT_EQ(reader.feed(flood.data(), flood.size()), flood.size());
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(reader.size(), REPLY_CAPACITY);
    // Built without a length, so this also relies on the NUL that follows a full buffer.
    EXPECT_EQ(std::string(reader.text()), flood.substr(0, REPLY_CAPACITY));
}

}  // namespace

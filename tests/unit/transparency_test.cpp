// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// SMTP transparency: every line end goes out as CR LF and a period that starts a line is
// doubled, whatever the line ends of the text and however the text is cut into pieces.
#include "support/encoder_internals.h"
#include "support/transparency_model.h"
#include "transparency_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using transparency_encoder = zintra::test::text_transparency_encoder;
using zintra::test::transparency_case;
using zintra::test::transparency_cases;
using zintra::test::with_crlf_line_ends;
using zintra::test::without_doubled_periods;

// Encodes `text` in the pieces that `cuts` (ascending offsets) mark, as the transaction
// does with a large text, and checks the growth bound that callers reserve by.
std::string encode_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts = {})
{
    transparency_encoder encoder;
    std::string out;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (const std::size_t to : ends) {
        const std::size_t before = out.size();
        encoder.encode(text.substr(from, to - from), out);
        EXPECT_LE(out.size() - before, transparency_encoder::worst_case(to - from));
        from = to;
    }
    encoder.finish(out);
    return out;
}

// The lines of an encoded text, split at CR LF; the last is the text after the last CR LF.
std::vector<std::string> lines_of(std::string_view encoded)
{
    std::vector<std::string> lines;
    for (std::size_t end; (end = encoded.find("\r\n")) != std::string_view::npos;) {
        lines.emplace_back(encoded.substr(0, end));
        encoded.remove_prefix(end + 2);
    }
    lines.emplace_back(encoded);
    return lines;
}


TEST(transparency, encodes_each_kind_of_line_end_and_leading_period)
{
    for (const transparency_case& row : transparency_cases()) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(encode_in_pieces(row.text), row.sent);
    }
}

TEST(transparency, gives_the_same_output_for_every_cut_into_two_or_three_pieces)
{
    for (const transparency_case& row : transparency_cases()) {
        SCOPED_TRACE(row.label);
        const std::size_t size = row.text.size();
        for (std::size_t first = 0; first <= size; ++first) {
            EXPECT_EQ(encode_in_pieces(row.text, {first}), row.sent) << "cut at " << first;
            for (std::size_t second = first; second <= size; ++second)
                EXPECT_EQ(encode_in_pieces(row.text, {first, second}), row.sent)
                    << "cuts at " << first << " and " << second;
        }
    }
}

TEST(transparency, random_texts_keep_their_content_and_never_end_the_data)
{
    std::mt19937 random(20240601);
    // Mostly line ends and periods, the characters the rules are about.
    const std::string alphabet = "..\r\r\n\nab";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 40);

    for (int round = 0; round < 5000 && !HasFailure(); ++round) {
        std::string text(length(random), '\0');
        for (char& c : text) c = alphabet[pick(random)];
        SCOPED_TRACE(::testing::PrintToString(text));

        const std::string sent = encode_in_pieces(text);
        for (std::size_t at = 0; at < sent.size(); ++at) {
            if (sent[at] == '\r') {
                EXPECT_TRUE(at + 1 < sent.size() && sent[at + 1] == '\n') << "CR at " << at;
            }
            if (sent[at] == '\n') {
                EXPECT_TRUE(at > 0 && sent[at - 1] == '\r') << "LF at " << at;
            }
        }
        for (const std::string& line : lines_of(sent)) EXPECT_NE(line, ".");
        EXPECT_EQ(without_doubled_periods(sent), with_crlf_line_ends(text));

        std::uniform_int_distribution<std::size_t> offset(0, text.size());
        std::vector<std::size_t> cuts = {offset(random), offset(random)};
        if (cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
        EXPECT_EQ(encode_in_pieces(text, cuts), sent)
            << "cuts at " << cuts[0] << " and " << cuts[1];
    }
}

// Long texts go through the processor's vector instructions where it has them. The rows
// above, joined into one text after lines of every length up to two blocks, meet the
// vector path at every offset within its blocks, and must give the rows' output joined.
TEST(transparency, long_texts_give_the_rows_output_at_every_offset)
{
    for (std::size_t shift = 0; shift <= 64; ++shift) {
        SCOPED_TRACE("lead-in line of " + std::to_string(shift) + " bytes");
        std::string text = std::string(shift, 'y') + "\r\n";
        std::string sent = text;
        for (const transparency_case& row : transparency_cases()) {
            text += row.text + "\r\n";
            sent += row.sent + "\r\n";
        }
        text += std::string(shift + 1, 'z') + ".\n.";  // the end goes through the run encoder
        sent += std::string(shift + 1, 'z') + ".\r\n..";
        EXPECT_EQ(encode_in_pieces(text), sent);
        EXPECT_EQ(encode_in_pieces(text, {shift, text.size() / 2}), sent);
    }
}

// Every piece's output, not only the whole, is that of the run encoder, which is the only
// one on a processor without the vector instructions.
TEST(transparency, vector_path_writes_what_the_run_encoder_writes_for_each_piece)
{
    std::mt19937 random(20261223);
    // Stretches without any line end or period, so that whole blocks have nothing to add,
    // between stretches of the characters the rules are about.
    const std::string special = "..\r\r\n\nab";
    std::uniform_int_distribution<std::size_t> pick(0, special.size() - 1);
    std::uniform_int_distribution<std::size_t> stretch(0, 100);
    std::uniform_int_distribution<std::size_t> length(0, 3000);

    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        std::string text;
        const std::size_t size = length(random);
        while (text.size() < size) {
            text.append(stretch(random) % 3 == 0 ? stretch(random) : 0, 'w');
            for (std::size_t n = stretch(random) % 8; n > 0; --n) text += special[pick(random)];
        }
        std::uniform_int_distribution<std::size_t> offset(0, text.size());
        std::vector<std::size_t> cuts = {offset(random), offset(random), offset(random)};
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(text.size());

        transparency_encoder vector_encoder;
        transparency_encoder run_encoder;
        std::size_t from = 0;
        for (const std::size_t to : cuts) {
            const std::string_view piece = std::string_view(text).substr(from, to - from);
            std::string by_vector = "kept";
            std::string by_runs = "kept";
            vector_encoder.encode(piece, by_vector);
            run_encoder.encode_portable(piece, by_runs);
            ASSERT_EQ(by_vector, by_runs) << "round " << round << ", piece " << from << " to " << to;
            from = to;
        }
        std::string end_vector, end_runs;
        vector_encoder.finish(end_vector);
        run_encoder.finish(end_runs);
        EXPECT_EQ(end_vector, end_runs) << "round " << round;
    }
}

}  // namespace

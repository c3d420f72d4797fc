// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/peer_words.h"

#include "support/escapes.h"

namespace zintra::test {

namespace {

// Maps a word that finishes a turn already in the script. No value means some other kind of word,
// so add_peer_word goes on to ending_turn and at last takes the word for a reply.
std::optional<peer_ending> turn_ending(std::string_view word)
{
    if (word == "+close") return peer_ending::close;
    if (word == "+reset") return peer_ending::reset;
    if (word == "+gone") return peer_ending::close_and_reset_when_spoken;
    if (word == "+stall") return peer_ending::reset_when_stalled;
    if (word == "+close-after-headers") return peer_ending::close_after_headers;
    return std::nullopt;
}

std::optional<peer_turn> ending_turn(std::string_view word)
{
    if (word == "close") return close_connection();
    if (word == "reset") return reset_connection();
    if (word == "silent") return stay_silent();
    return std::nullopt;
}

}  // namespace

// Compares the whole word, so "close" ends the conversation while "close now" is a reply's text.
bool is_ending_word(std::string_view word) { return turn_ending(word) || ending_turn(word); }

bool add_peer_word(std::vector<peer_turn>& script, std::string_view word,
                   const std::vector<std::string>& reply_chunks)
{
    if (const std::optional<peer_ending> ending = turn_ending(word)) {
        // A turn takes one ending: after a reply, "+close" is accepted, but a "+reset" behind it
        // finds the ending already changed and is refused. The script is left as it was.
        if (script.empty() || script.back().ending != peer_ending::answer_on) return false;
        script.back().ending = *ending;
    } else if (std::optional<peer_turn> turn = ending_turn(word)) {
        script.push_back(std::move(*turn));
    } else {
        script.push_back(reply_in_chunks(reply_chunks));
    }
    return true;
}

std::vector<std::string> decode_reply(std::string_view text)
{
    // Starts with one empty chunk, so chunks.back() is valid from the first byte and an empty text
    // gives one empty chunk.
    std::vector<std::string> chunks(1);
    for (std::size_t at = 0; at < text.size();) {
        // The cut is looked for before decode_escape gets to see the backslash.
        if (text.substr(at, 2) == "\\|") {
            chunks.emplace_back();
            at += 2;
            continue;
        }
        at += decode_escape(text.substr(at), chunks.back());
    }
    return chunks;
}

std::optional<std::vector<peer_turn>> script_of_words(const std::vector<std::string>& words)
{
    std::vector<peer_turn> script;
    // One word out of place discards the whole script.
    for (const std::string& word : words)
        if (!add_peer_word(script, word, is_ending_word(word) ? std::vector<std::string>{}
                                                              : decode_reply(word)))
            return std::nullopt;
    return script;
}

}  // namespace zintra::test

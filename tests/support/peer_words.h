// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The scripted peer's script as words, the form in which the scenario table and the peer
// program's command line both write it: a reply's text, with \| where it is cut into
// chunks that leave in separate writes, or a word that ends the conversation. The words
// "close", "reset" and "silent" take a turn of their own; "+close", "+reset", "+gone",
// "+stall" and "+close-after-headers" end the turn of the reply before them (see
// peer_ending).
#pragma once

#include "support/scripted_peer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::test {

// Appends the turn of one word to `script`, the reply's chunks given apart from the word;
// false when the word ends a turn that is not there (the first word, or one after an
// ending).
bool add_peer_word(std::vector<peer_turn>& script, std::string_view word,
                   const std::vector<std::string>& reply_chunks);

// True for a word that ends a conversation or a turn rather than being a reply's text.
bool is_ending_word(std::string_view word);

// The reply's chunks, with the escapes \r, \n, \t, \\, \xHH and the cut \| decoded.
std::vector<std::string> decode_reply(std::string_view text);

// The script of the words as the peer program's command line gives them; nothing when a
// word is out of place.
std::optional<std::vector<peer_turn>> script_of_words(const std::vector<std::string>& words);

}  // namespace zintra::test

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/peer_protocol.h"

#include <cctype>

namespace zintra::test {

namespace {

constexpr std::size_t none = std::string::npos;
constexpr std::string_view END_OF_DATA = "\r\n.\r\n";

bool has_verb(std::string_view line, std::string_view verb)
{
    if (line.size() < verb.size()) return false;
    for (std::size_t i = 0; i < verb.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != verb[i]) return false;
    return true;
}

}  // namespace

std::optional<std::string> unit_splitter::next(bool data_phase)
{
    std::size_t end = none;
    if (!data_phase) {
        const std::size_t line_feed = pending_.find('\n', searched_);
        if (line_feed != none) end = line_feed + 1;
    } else if (pending_.rfind(".\r\n", 0) == 0) {
        end = 3;  // a data phase with no content at all
    } else {
        // A marker may straddle the searched bytes and the new ones.
        const std::size_t from =
            searched_ < END_OF_DATA.size() ? 0 : searched_ - END_OF_DATA.size();
        const std::size_t marker = pending_.find(END_OF_DATA, from);
        if (marker != none) end = marker + END_OF_DATA.size();
    }
    if (end == none) {
        searched_ = pending_.size();
        return std::nullopt;
    }
    searched_ = 0;
    std::string unit;
    if (end == pending_.size()) {
        unit.swap(pending_);  // a data phase of many megabytes is not copied
    } else {
        unit = pending_.substr(0, end);
        pending_.erase(0, end);
    }
    return unit;
}

std::string_view default_answer(std::string_view unit, bool data_phase)
{
    if (data_phase) return PEER_OK;
    if (has_verb(unit, "DATA")) return PEER_GO_AHEAD;
    if (has_verb(unit, "QUIT")) return PEER_BYE;
    return PEER_OK;
}

bool opens_data_phase(std::string_view answer) { return answer.rfind("354", 0) == 0; }

}  // namespace zintra::test

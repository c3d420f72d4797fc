// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// SMTP transparency for text sent in the data phase: every line end becomes CR LF (a CR or
// LF that is not part of a pair included), and a period that starts a line is doubled, so
// no line of the content can be taken for the end-of-data marker.
#pragma once

#include <cstddef>
#include <string_view>

namespace zintra {

class transparency_encoder {
public:
    // Writes the encoded form of `text` to `to`, which must have room for
    // worst_case(text.size()) bytes, and returns the number of bytes written. The state
    // carries over from call to call, so the output does not depend on how a text is cut
    // into pieces. A buffer of the caller's is not filled before use.
    std::size_t encode(std::string_view text, char* to);
    // Ends the text: a CR left open by the last piece becomes CR LF. `to` must have room
    // for 2 bytes; returns the number written.
    std::size_t finish(char* to);

    // The most bytes that encoding `size` input bytes can write.
    static std::size_t worst_case(std::size_t size) { return 2 * size + 2; }

protected:
    // Encodes [at, end) a run at a time, from the state that the bytes before left, with
    // no processor-specific instructions: the whole encoding where those are missing, and
    // the edges of the vector path where they are not.
    char* encode_runs(const char* at, const char* end, char* to);

private:
    bool line_start_ = true;  // a text begins at the start of a line
    bool pending_cr_ = false;
};

}  // namespace zintra

// SMTP transparency for text sent in the data phase: every line end becomes CR LF (a CR or
// LF that is not part of a pair included), and a period that starts a line is doubled, so
// no line of the content can be taken for the end-of-data marker.
#pragma once

#include <string>
#include <string_view>

namespace zintra {

class transparency_encoder {
public:
    // Appends the encoded form of `text` to `out`. The state carries over from call to
    // call, so the output does not depend on how a text is cut into pieces.
    void encode(std::string_view text, std::string& out);
    // Ends the text: a CR left open by the last piece becomes CR LF.
    void finish(std::string& out);

    // The most bytes that encoding `size` input bytes can add to `out`.
    static std::size_t worst_case(std::size_t size) { return 2 * size + 2; }

private:
    bool line_start_ = true;  // a text begins at the start of a line
    bool pending_cr_ = false;
};

}  // namespace zintra

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the tests and fuzz targets reach of the encoders beyond what the library itself
// calls: the forms without processor-specific instructions, the one-group base64 encoder,
// and std::string forms of the transparency encoder and the attachment section, so that
// cases read as texts.
#pragma once

#include "common/byte_buffer.h"
#include "mime/attachment_section.h"
#include "smtp/transparency.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zintra {

// Defined with the base64 encoder, which uses them itself.
void base64_encode_group(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, int padding,
                         char* output);
std::int32_t base64_encode_block_portable(const std::uint8_t* input, char* output,
                                          std::int32_t count);

}  // namespace zintra

namespace zintra::test {

// The transparency encoder writing into strings, and its run encoder on its own, which is
// the whole encoding on a processor without AVX2.
class text_transparency_encoder : public transparency_encoder {
public:
    using transparency_encoder::encode;
    using transparency_encoder::finish;

    // Appends the encoded form of `text` to `out`.
    void encode(std::string_view text, std::string& out)
    {
        const std::size_t start = out.size();
        out.resize(start + worst_case(text.size()));
        out.resize(start + encode(text, &out[start]));
    }
    // The same, a run at a time, whatever the processor offers.
    void encode_portable(std::string_view text, std::string& out)
    {
        const std::size_t start = out.size();
        out.resize(start + worst_case(text.size()));
        char* const first = &out[start];
        out.resize(start + static_cast<std::size_t>(
                               encode_runs(text.data(), text.data() + text.size(), first) - first));
    }
    void finish(std::string& out)
    {
        char line_end[2];
        out.append(line_end, finish(line_end));
    }
};

// Builds the section for `list` as the library does and hands it back as text.
inline int build_attachment_section(std::string_view list, std::string& section)
{
    byte_buffer built;
    const int result = zintra::build_attachment_section(list, built);
    section.assign(built.view());
    return result;
}

}  // namespace zintra::test

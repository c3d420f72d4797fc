// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The block encoder's output must decode to its input and keep the line layout: lines of
// 72 characters with CR LF, the last one shorter or equal, padding only at the end. The
// portable encoder must write the same bytes as the one called (AVX2 where present).
#include "mime/base64.h"
#include "support/base64_reference.h"
#include "support/encoder_internals.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto count = static_cast<std::int32_t>(size);
    std::vector<char> output(static_cast<std::size_t>(zintra::base64_encoded_size(count)));
    const std::int32_t written = zintra::base64_encode_block(data, output.data(), count);
    if (written != static_cast<std::int32_t>(output.size())) __builtin_trap();
    std::vector<char> portable(output.size());
    if (zintra::base64_encode_block_portable(data, portable.data(), count) != written ||
        portable != output)
        __builtin_trap();

    std::string_view rest(output.data(), output.size());
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        if (end == std::string_view::npos || end == 0 || end > 72) __builtin_trap();
        if (end < 72 && end + 2 != rest.size()) __builtin_trap();  // only the last line is short
        rest.remove_prefix(end + 2);
    }
    const std::optional<std::string> back =
        zintra::test::decode_base64_lines(std::string_view(output.data(), output.size()));
    if (!back || back->size() != size || (size > 0 && std::memcmp(back->data(), data, size) != 0))
        __builtin_trap();
    return 0;
}

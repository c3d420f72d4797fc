// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "common/byte_buffer.h"

#include "platform/platform.h"

namespace zintra {

void byte_buffer::back_ahead(std::size_t count)
{
    const std::size_t wanted = count > BACKED_STEP ? count : BACKED_STEP;
    // Comparing by subtraction keeps size_ + wanted from overflowing. backed_room() calls only
    // when count reaches past backed_, so end lies beyond it.
    const std::size_t end = wanted > capacity_ - size_ ? capacity_ : size_ + wanted;
    platform::prepare_for_writing(bytes_.get() + backed_, end - backed_);
    backed_ = end;
}

}  // namespace zintra

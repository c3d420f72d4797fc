// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the host-name readers of both systems share: the system's gethostname, which may
// leave a name that it cut to the buffer without its NUL, made into a terminated name that
// is not empty.
#pragma once

#include <cstddef>

namespace zintra::platform {

// `read_name(buffer, capacity)` is the system's gethostname: 0 when it wrote a name.
template <typename name_reader>
bool host_name_into(char* buffer, std::size_t capacity, name_reader read_name)
{
    if (capacity == 0 || read_name(buffer, capacity) != 0) return false;
    buffer[capacity - 1] = '\0';
    return buffer[0] != '\0';
}

}  // namespace zintra::platform

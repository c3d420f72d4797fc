// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "log/trace_log.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

namespace zintra {

void log_line(const char* format, ...)
{
    char short_line[SHORT_LINE_CAPACITY];
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(short_line, sizeof short_line, format, arguments);
    va_end(arguments);

    // The text is cut to the working buffer less its NUL; the line end takes that byte.
    std::size_t text_size =
        length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), LOG_LINE_CAPACITY - 1);
    char* line = short_line;
    std::unique_ptr<char[]> long_line;
    if (text_size >= sizeof short_line) {
        long_line.reset(new (std::nothrow) char[text_size + 1]);
        if (long_line) {
            std::vsnprintf(long_line.get(), text_size + 1, format, again);
            line = long_line.get();
        } else {
            text_size = sizeof short_line - 1;  // logging never fails a job: the short cut goes
        }
    }
    va_end(again);

    line[text_size] = '\n';
    platform::write_trace_line(std::string_view(line, text_size + 1));
}

}  // namespace zintra

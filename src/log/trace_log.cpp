#include "log/trace_log.h"

#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>

namespace zintra {

void log_line(const char* format, ...)
{
    // Formatting, printing and appending happen under one lock so that lines of
    // concurrent jobs never cut into each other, on standard output or in the file.
    static char line[LOG_LINE_CAPACITY];
    const platform::process_lock hold;

    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) line[0] = '\0';

    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);  // a background job's trace shows while it runs
    platform::append_log_line(line);
}

}  // namespace zintra

/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* A line of a test program's own on standard output, where the library's jobs write their
 * trace lines meanwhile. The C runtime keeps a write whole against them, but not a
 * formatted print: the compiler's printf hands it one character at a time, and a job's line
 * can land between two of them. So the line is formatted first and written in one go. */
#ifndef ZINTRA_TEST_WHOLE_LINE_H
#define ZINTRA_TEST_WHOLE_LINE_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define WHOLE_LINE_SIZE 256

/* Writes `prefix`, the formatted text and a line end in one write, cut to WHOLE_LINE_SIZE,
 * and flushes standard output. */
static inline void print_whole_line_v(const char* prefix, const char* format, va_list arguments)
{
    char line[WHOLE_LINE_SIZE];
    size_t size = strlen(prefix);
    if (size > sizeof line - 2) size = sizeof line - 2;
    memcpy(line, prefix, size);
    const size_t room = sizeof line - size - 1; /* one byte for the line end */
    const int formatted = vsnprintf(line + size, room, format, arguments);
    if (formatted > 0) size += (size_t)formatted < room ? (size_t)formatted : room - 1;
    line[size++] = '\n';
    fwrite(line, 1, size, stdout);
    fflush(stdout);
}

static inline void print_whole_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_whole_line_v("", format, arguments);
    va_end(arguments);
}

#endif

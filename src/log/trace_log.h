// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The trace: one line per step of a mail job, to standard output and to the log file.
// Lines carry no time stamp or level; a line that cannot reach the file still reaches
// standard output, and logging never changes the course of a job.
#pragma once

namespace zintra {

inline constexpr int LOG_LINE_CAPACITY = 32768;  // longer texts are cut to fit, NUL included
// Most lines are short: they are formatted on the stack, and only a longer one takes room
// from the heap. No lock is held while a line is formatted.
inline constexpr int SHORT_LINE_CAPACITY = 1024;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void log_line(const char* format, ...);

}  // namespace zintra

// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The trace on Windows: each line to standard output and appended to c:\zintra.txt, which
// every process of the machine shares. A lock within the process keeps lines of its threads
// whole; a lock on one byte of the file keeps them whole among processes.
#include "platform/log_paths.h"
#include "platform/platform.h"
#include "platform/windows_start.h"

#include <memory>
#include <new>
#include <windows.h>

namespace zintra::platform {

namespace {

// The trace's lock within the process, set up by the DLL's start-up.
CRITICAL_SECTION trace_lock;

// Every process that appends to the log first locks this one byte, far past any end the
// file will reach, so that no other can come between finding the end and writing there.
// Locks on Windows keep others from reading and writing the range, which a byte that
// holds no data never troubles. A file opened for appending alone would need no lock on
// Windows, but Wine writes there at the end that it has just looked up, so the lines of
// two processes would write over each other.
constexpr DWORD LOCK_OFFSET_LOW = 0xFFFFFFFE;
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

// Other processes hold the byte only while they write one line; far longer than that means
// a program that keeps it.
constexpr DWORD LOCK_WAIT_MS = 250;
constexpr DWORD LOCK_RETRY_MS = 5;

// Whether the last wait for the lock ran out; read and set under the trace lock.
bool log_kept_locked = false;

// The bytes that a text-mode stream of the C runtime stores: every LF as CR LF.
std::size_t stored_size(std::string_view line)
{
    std::size_t size = line.size();
    for (const char c : line) size += c == '\n';
    return size;
}

// Stores as much of `line` as fits in [out, out + capacity); returns how much of `line` it
// took and sets `filled` to the bytes stored.
std::size_t store_text_mode(std::string_view line, char* out, std::size_t capacity,
                            std::size_t& filled)
{
    std::size_t taken = 0;
    filled = 0;
    for (; taken < line.size(); ++taken) {
        const bool line_end = line[taken] == '\n';
        if (filled + 1 + line_end > capacity) break;
        if (line_end) out[filled++] = '\r';
        out[filled++] = line[taken];
    }
    return taken;
}

bool write_whole(HANDLE file, const char* data, std::size_t size)
{
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

// Writes the line's stored form at the end of the locked file: in one write where a
// buffer for it can be had, in pieces (still under the lock) where not.
void write_at_end(HANDLE log, std::string_view line)
{
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(log, zero, nullptr, FILE_END)) return;

    char short_buffer[4096];
    char* buffer = short_buffer;
    std::size_t capacity = sizeof short_buffer;
    const std::size_t needed = stored_size(line);
    std::unique_ptr<char[]> long_buffer;
    if (needed > capacity) {
        long_buffer.reset(new (std::nothrow) char[needed]);
        if (long_buffer) {
            buffer = long_buffer.get();
            capacity = needed;
        }
    }
    while (!line.empty()) {
        std::size_t filled = 0;
        line.remove_prefix(store_text_mode(line, buffer, capacity, filled));
        if (!write_whole(log, buffer, filled)) return;
    }
}

// Takes the lock byte, waiting for it at most LOCK_WAIT_MS. Another program may hold it, or
// lock the whole file, for as long as it likes (a backup tool, a viewer, a process that is
// suspended); the line is then passed over. Once a wait has run out, the lines that follow
// try once and go on, until one gets the lock again: a file locked for a minute costs the
// process one wait, not one for every line of every job.
bool lock_log(HANDLE log, OVERLAPPED& lock_range)
{
    const DWORD started = GetTickCount();
    for (;;) {
        if (LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &lock_range)) {
            log_kept_locked = false;
            return true;
        }
        if (log_kept_locked || GetTickCount() - started >= LOCK_WAIT_MS) {
            log_kept_locked = true;
            return false;
        }
        Sleep(LOCK_RETRY_MS);
    }
}

void append_to_log_file(std::string_view line)
{
    const HANDLE log = CreateFileA(WINDOWS_LOG_PATH, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    OVERLAPPED lock_range{};
    lock_range.Offset = LOCK_OFFSET_LOW;
    lock_range.OffsetHigh = LOCK_OFFSET_HIGH;
    if (lock_log(log, lock_range)) {
        write_at_end(log, line);
        UnlockFileEx(log, 0, 1, 0, &lock_range);
    }
    CloseHandle(log);
}

}  // namespace

void start_trace_lock() { InitializeCriticalSection(&trace_lock); }

void write_trace_line(std::string_view line)
{
    EnterCriticalSection(&trace_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    append_to_log_file(line);
    LeaveCriticalSection(&trace_lock);
}

}  // namespace zintra::platform

/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* c:\zintra.txt as the test programs read it while the library appends to it. */
#ifndef ZINTRA_TEST_TRACE_FILE_H
#define ZINTRA_TEST_TRACE_FILE_H

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TRACE_FILE_PATH "c:\\zintra.txt"
#define TRACE_POLL_INTERVAL_MS 20

/* How often `text` occurs in the file as it stands; 0 when it cannot be read. */
static inline long trace_file_count(const char* text)
{
    FILE* log = fopen(TRACE_FILE_PATH, "rb");
    if (log == NULL) return 0;
    char* data = NULL;
    size_t size = 0;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, log)) > 0) {
        char* grown = realloc(data, size + got);
        if (grown == NULL) break;
        data = grown;
        memcpy(data + size, chunk, got);
        size += got;
    }
    fclose(log);
    long count = 0;
    const size_t length = strlen(text);
    for (size_t at = 0; data != NULL && length > 0 && at + length <= size; ++at)
        if (memcmp(data + at, text, length) == 0) ++count;
    free(data);
    return count;
}

/* Waits up to `limit_ms` for the file to hold `text` `count` times; 0 when it never does. */
static inline int wait_for_trace_text(const char* text, long count, DWORD limit_ms)
{
    const DWORD start = GetTickCount();
    while (trace_file_count(text) < count) {
        if (GetTickCount() - start >= limit_ms) return 0;
        Sleep(TRACE_POLL_INTERVAL_MS);
    }
    return 1;
}

#endif /* ZINTRA_TEST_TRACE_FILE_H */

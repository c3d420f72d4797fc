/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-log-locker: holds a lock on the whole of c:\zintra.txt, as a backup tool or a log
 * viewer of another vendor may.
 *
 *   zintra-log-locker.exe SECONDS
 *
 * It opens the file (creating it when it is missing), locks every byte it can have, prints
 * "locked", and exits 0 after SECONDS; 64 on bad usage, 69 when the file cannot be opened
 * or locked. */
#include "trace_file.h"

#define EXIT_USAGE 64
#define EXIT_UNAVAILABLE 69

int main(int argc, char** argv)
{
    char* end = NULL;
    const long seconds = argc == 2 ? strtol(argv[1], &end, 10) : -1;
    if (argc != 2 || *argv[1] == '\0' || *end != '\0' || seconds < 0) {
        fprintf(stderr, "usage: zintra-log-locker.exe SECONDS\n");
        return EXIT_USAGE;
    }
    const HANDLE log = CreateFileA(TRACE_FILE_PATH, GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
    OVERLAPPED whole_file;
    memset(&whole_file, 0, sizeof whole_file);
    if (log == INVALID_HANDLE_VALUE ||
        !LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole_file)) {
        fprintf(stderr, "zintra-log-locker: cannot lock %s (error %lu)\n", TRACE_FILE_PATH,
                GetLastError());
        return EXIT_UNAVAILABLE;
    }
    printf("locked\n");
    fflush(stdout);
    Sleep((DWORD)seconds * 1000);
    return 0;
}

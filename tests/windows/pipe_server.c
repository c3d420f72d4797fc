/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-pipe-server: serves a file's contents through a named pipe to the one program that
 * connects to it, as a program does that hands its data to another without a file.
 *
 *   zintra-pipe-server.exe PIPE FILE
 *
 * It makes the pipe PIPE (\\.\pipe\NAME) with room for one connection, prints "listening",
 * takes the first connection, writes the whole of FILE into it and closes it; then it
 * exits 0. Exits 64 on bad usage, 69 when the pipe cannot be made, served or written, or
 * FILE cannot be read. */
#include <windows.h>

#include <stdio.h>

#define EXIT_USAGE 64
#define EXIT_UNAVAILABLE 69

static int fail(const char* what, const char* name)
{
    fprintf(stderr, "zintra-pipe-server: cannot %s %s (error %lu)\n", what, name,
            GetLastError());
    return EXIT_UNAVAILABLE;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: zintra-pipe-server.exe PIPE FILE\n");
        return EXIT_USAGE;
    }
    const char* name = argv[1];
    const HANDLE file = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return fail("open", argv[2]);
    const HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         1, 4096, 4096, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) return fail("make", name);
    printf("listening\n");
    fflush(stdout);
    if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED)
        return fail("serve", name);
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, NULL) && got > 0) {
        DWORD written = 0;
        if (!WriteFile(pipe, chunk, got, &written, NULL) || written != got)
            return fail("write into", name);
    }
    if (!FlushFileBuffers(pipe)) return fail("flush", name);
    CloseHandle(pipe);
    CloseHandle(file);
    return 0;
}

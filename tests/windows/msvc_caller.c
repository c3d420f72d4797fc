/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-msvc-caller: a program for Microsoft's toolchain, compiled with clang for the MSVC
 * target and linked with lld-link against zintra.lib (with /safeseh for 32 bits), the way a
 * Visual Studio project links the library. It needs no C runtime: it has its own entry
 * point and takes what it needs from KERNEL32.
 *
 *   zintra-msvc-caller.exe SERVER FROM TO [stdcall]
 *
 * It sends one message, through send_email_stdcall when the last word is "stdcall", prints
 * "send_email returned N" and exits with N; 64 on bad usage. The body says how it
 * was linked. */
#include <zintra.h>

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define EXIT_USAGE 64
#define MAX_ARGUMENTS 5

#if defined(_M_IX86)
#  define HOW_LINKED "Linked with /SAFESEH."
#else
#  define HOW_LINKED "Linked for x64."
#endif

__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static void write_out(const char* text)
{
    unsigned long size = 0;
    while (text[size] != '\0') ++size;
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

/* Splits the command line in place at spaces (the tests pass no quoted arguments). */
static int split_arguments(char* line, char** arguments)
{
    int count = 0;
    while (*line != '\0') {
        while (*line == ' ') *line++ = '\0';
        if (*line == '\0') break;
        if (count == MAX_ARGUMENTS) return MAX_ARGUMENTS + 1;
        arguments[count++] = line;
        while (*line != '\0' && *line != ' ') ++line;
    }
    return count;
}

int start(void)
{
    char* arguments[MAX_ARGUMENTS];
    const int count = split_arguments(GetCommandLineA(), arguments);
    const char* last = count == MAX_ARGUMENTS ? arguments[4] : "";
    if (count < MAX_ARGUMENTS - 1 || count > MAX_ARGUMENTS ||
        (count == MAX_ARGUMENTS && !(last[0] == 's' && last[1] == 't' && last[2] == 'd' &&
                                     last[3] == 'c' && last[4] == 'a' && last[5] == 'l' &&
                                     last[6] == 'l' && last[7] == '\0'))) {
        write_out("usage: zintra-msvc-caller.exe SERVER FROM TO [stdcall]\n");
        ExitProcess(EXIT_USAGE);
    }
    const int result =
        count == MAX_ARGUMENTS
            ? send_email_stdcall(arguments[1], arguments[2], arguments[3], "From MSVC",
                                 HOW_LINKED, 0, 0, 0)
            : send_email(arguments[1], arguments[2], arguments[3], "From MSVC",
                         HOW_LINKED, 0, 0, 0);
    char line[32] = "send_email returned ";
    int at = 20;
    if (result >= 10) line[at++] = (char)('0' + result / 10 % 10);
    line[at++] = (char)('0' + result % 10);
    line[at++] = '\n';
    line[at] = '\0';
    write_out(line);
    ExitProcess((unsigned int)result);
}

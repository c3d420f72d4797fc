/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-import-caller: a mingw program linked against libzintra.dll.a, the import library
 * of the mingw build, that calls send_email_stdcall as zintra.h declares it, the way a C
 * program for stdcall-only callers' conventions would.
 *
 *   zintra-import-caller.exe SERVER FROM TO
 *
 * It sends one message, prints "send_email_stdcall returned N" and exits with N; 64 on bad
 * usage. */
#include <stdio.h>

#include <zintra.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: zintra-import-caller.exe SERVER FROM TO\n");
        return 64;
    }
    const int result = send_email_stdcall(argv[1], argv[2], argv[3], "From mingw",
                                          "Through send_email_stdcall.", NULL, NULL, 0);
    printf("send_email_stdcall returned %d\n", result);
    return result;
}

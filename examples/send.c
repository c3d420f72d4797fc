/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* Sends one message and reports the result: send SERVER FROM TO [ATTACHMENTS] */
#include <stdio.h>

#include <zintra.h>

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s SERVER FROM TO [ATTACHMENTS]\n", argv[0]);
        return 64;
    }
    int result = send_email(argv[1], argv[2], argv[3], "Hello from C",
                            "This message was sent by a C program.\n", NULL,
                            argc > 4 ? argv[4] : NULL, 0);
    printf("send_email returned %d\n", result);
    return result;
}

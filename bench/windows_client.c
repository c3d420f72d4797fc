/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-bench-client.exe: sends the end-to-end benchmark's messages through zintra.dll,
 * which bench/run runs under Wine, the way a Windows program would: one send_email call per
 * message.
 *
 *   zintra-bench-client.exe sequential SERVER BODY_PATH COUNT
 *   zintra-bench-client.exe attach SERVER BODY_PATH ATTACHMENTS
 *
 * BODY_PATH holds the message text, as for the Linux client. COUNT 0 starts the program,
 * loads the library and reads the text, and sends nothing: the start-up that the figures
 * take off the others. Exits 0 when every message went through, 64 on bad usage. */
#include <zintra.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FROM "sender@bench.example"
#define TO "recipient@bench.example"
#define SUBJECT "Benchmark message"

/* The whole file, NUL-terminated; NULL when it cannot be read. */
static char* read_text(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    char* text = NULL;
    size_t size = 0;
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
        char* grown = realloc(text, size + got + 1);
        if (grown == NULL) break;
        text = grown;
        memcpy(text + size, block, got);
        size += got;
    }
    const int failed = ferror(file) || got > 0;
    fclose(file);
    if (failed) {
        free(text);
        return NULL;
    }
    if (text == NULL) text = calloc(1, 1);
    else text[size] = '\0';
    return text;
}

static int usage(void)
{
    fprintf(stderr, "usage: zintra-bench-client.exe sequential SERVER BODY_PATH COUNT\n"
                    "       zintra-bench-client.exe attach SERVER BODY_PATH ATTACHMENTS\n");
    return 64;
}

int main(int argc, char** argv)
{
    if (argc != 5) return usage();
    const char* mode = argv[1];
    const char* server = argv[2];
    char* body = read_text(argv[3]);
    if (body == NULL) {
        perror(argv[3]);
        return 1;
    }
    int failed = 0;
    if (strcmp(mode, "sequential") == 0) {
        const long count = atol(argv[4]);
        for (long i = 0; i < count && !failed; ++i) {
            const int result = send_email(server, FROM, TO, SUBJECT, body, NULL, NULL, 0);
            if (result != SEND_OK) {
                fprintf(stderr, "message %ld: send_email returned %d\n", i, result);
                failed = 1;
            }
        }
    } else if (strcmp(mode, "attach") == 0) {
        const int result = send_email(server, FROM, TO, SUBJECT, body, NULL, argv[4], 0);
        if (result != SEND_OK) {
            fprintf(stderr, "send_email returned %d\n", result);
            failed = 1;
        }
    } else {
        free(body);
        return usage();
    }
    free(body);
    return failed;
}

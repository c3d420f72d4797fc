/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-driver: calls send_email in zintra.dll the way a Windows program that loads the
 * library at run time does, so that the tests can run the DLL under Wine.
 *
 *   zintra-driver.exe [--stdcall] SERVER FROM TO SUBJECT BODY BODY_FILE ATTACHMENTS ASYNC
 *                     [WAIT_TEXT]
 *
 * With --stdcall it calls send_email_stdcall through a stdcall pointer instead, after
 * 10,000 calls that it refuses (a null server): each must return 1 and leave the stack
 * pointer where it was; it prints "stack pointer kept over 10000 calls" (exit 70 when not).
 *
 * An argument that is exactly "(null)" passes a null pointer; in any other, \r, \n and \\
 * stand for CR, LF and a backslash (and nothing else is an escape, so "c:\temp" stays as it
 * is). The driver prints "send_email returned N" and exits with N. Given WAIT_TEXT (decoded
 * the same way), it first waits up to 60 seconds for c:\zintra.txt to contain that text as
 * stored, which lets a background job finish before the process ends.
 * Other exit codes: 64 bad usage, 69 zintra.dll or its send_email not found, 124 WAIT_TEXT
 * did not appear in time. */
#include "trace_file.h"
#include "whole_line.h"

#define EXIT_STACK_MOVED 70
#define EXIT_USAGE 64
#define EXIT_UNAVAILABLE 69
#define EXIT_WAIT_TIMED_OUT 124

#define WAIT_LIMIT_MS 60000

typedef int (*send_email_function)(const char*, const char*, const char*, const char*,
                                   const char*, const char*, const char*, int);
typedef int(__stdcall* send_email_stdcall_function)(const char*, const char*, const char*,
                                                    const char*, const char*, const char*,
                                                    const char*, int);

#define STACK_CHECK_CALLS 10000

/* The stack pointer, as the processor holds it. */
#if defined(__x86_64__)
#define READ_STACK_POINTER(into) __asm__ volatile("mov %%rsp, %0" : "=r"(into))
#else
#define READ_STACK_POINTER(into) __asm__ volatile("movl %%esp, %0" : "=r"(into))
#endif

/* Calls `send` STACK_CHECK_CALLS times with a null server: 1 when every call returned 1
 * and the stack pointer is where it was before the first (a callee that does not pop its
 * arguments leaves 32 bytes each time). */
static __attribute__((noinline)) int stack_kept(send_email_stdcall_function send)
{
    void* before;
    void* after;
    READ_STACK_POINTER(before);
    int refused = 1;
    for (int call = 0; call < STACK_CHECK_CALLS; ++call)
        refused &= send(NULL, "a@example.org", "b@example.org", NULL, NULL, NULL, NULL, 0) == 1;
    READ_STACK_POINTER(after);
    if (before != after)
        fprintf(stderr, "zintra-driver: the stack pointer moved by %ld bytes\n",
                (long)((char*)after - (char*)before));
    return refused && before == after;
}

/* Decodes `text` in place; null for the word that stands for a null pointer. */
static char* decode_argument(char* text)
{
    if (strcmp(text, "(null)") == 0) return NULL;
    char* out = text;
    const char* in = text;
    while (*in != '\0') {
        if (in[0] == '\\' && (in[1] == 'r' || in[1] == 'n' || in[1] == '\\')) {
            *out++ = in[1] == 'r' ? '\r' : in[1] == 'n' ? '\n' : '\\';
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return text;
}

static int parse_flag(const char* text, int* value)
{
    char* end = NULL;
    const long number = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0') return 0;
    *value = (int)number;
    return 1;
}

int main(int argc, char** argv)
{
    const int stdcall = argc > 1 && strcmp(argv[1], "--stdcall") == 0;
    if (stdcall) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc != 9 && argc != 10) {
        fprintf(stderr,
                "usage: zintra-driver.exe [--stdcall] SERVER FROM TO SUBJECT BODY BODY_FILE "
                "ATTACHMENTS ASYNC [WAIT_TEXT]\n");
        return EXIT_USAGE;
    }
    int run_async = 0;
    if (!parse_flag(argv[8], &run_async)) {
        fprintf(stderr, "zintra-driver: ASYNC must be a number, not '%s'\n", argv[8]);
        return EXIT_USAGE;
    }
    char* text[7];
    for (int index = 0; index < 7; ++index) text[index] = decode_argument(argv[index + 1]);
    const char* wait_text = argc == 10 ? decode_argument(argv[9]) : NULL;

    const HMODULE library = LoadLibraryA("zintra.dll");
    if (library == NULL) {
        fprintf(stderr, "zintra-driver: cannot load zintra.dll (error %lu)\n", GetLastError());
        return EXIT_UNAVAILABLE;
    }
    const char* entry = stdcall ? "send_email_stdcall" : "send_email";
    /* Through void (*)(void), the one function type that converts to any other cleanly. */
    void (*const found)(void) = (void (*)(void))GetProcAddress(library, entry);
    if (found == NULL) {
        fprintf(stderr, "zintra-driver: zintra.dll exports no %s\n", entry);
        return EXIT_UNAVAILABLE;
    }
    int result;
    if (stdcall) {
        const send_email_stdcall_function send = (send_email_stdcall_function)found;
        if (!stack_kept(send)) return EXIT_STACK_MOVED;
        print_whole_line("stack pointer kept over %d calls", STACK_CHECK_CALLS);
        result = send(text[0], text[1], text[2], text[3], text[4], text[5], text[6], run_async);
    } else {
        const send_email_function send = (send_email_function)found;
        result = send(text[0], text[1], text[2], text[3], text[4], text[5], text[6], run_async);
    }
    /* A background job may be tracing meanwhile. */
    print_whole_line("send_email returned %d", result);

    if (wait_text != NULL && !wait_for_trace_text(wait_text, 1, WAIT_LIMIT_MS)) {
        fprintf(stderr, "zintra-driver: %s never showed \"%s\"\n", TRACE_FILE_PATH, wait_text);
        return EXIT_WAIT_TIMED_OUT;
    }
    /* The library stays loaded: a background job may still be running inside it. */
    return result;
}

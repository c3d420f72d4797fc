/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-host: uses zintra.dll the way a long-running Windows program does that loads it
 * as a plug-in: it may have a GCC runtime DLL of its own loaded first, it starts
 * background jobs, and it may free the library while they run. The tests run it under Wine.
 *
 *   zintra-host.exe [OPTION...] SERVER FROM TO
 *     --runtime PATH     load the DLL at PATH before zintra.dll (and keep it loaded)
 *     --attach LIST      the attachment list of every send
 *     --sync             send once synchronously first; prints "sync result N"
 *     --jobs N           then start N background jobs; prints "started N jobs"
 *     --free             then free zintra.dll at once; prints "freed", and, once the jobs
 *                        have let it go, "unloaded" (69 when it never leaves the process)
 *     --wait TEXT COUNT  wait up to 120 s until c:\zintra.txt holds TEXT COUNT times;
 *                        prints "log holds COUNT" (124 when it never does)
 *
 * Last it prints "carried on" and exits 0. Its own lines start with "host: ", among the
 * trace that the library writes to standard output. Other exit codes: 64 bad usage, 69 zintra.dll,
 * its send_email or the --runtime DLL not found, or the DLL not unloaded in time. */
#include "trace_file.h"

#define EXIT_USAGE 64
#define EXIT_UNAVAILABLE 69
#define EXIT_WAIT_TIMED_OUT 124

#define WAIT_LIMIT_MS 120000

typedef int (*send_email_function)(const char*, const char*, const char*, const char*,
                                   const char*, const char*, const char*, int);

struct options {
    const char* runtime;
    const char* attachments;
    int sync;
    long jobs;
    int free_library;
    const char* wait_text;
    long wait_count;
    const char* server;
    const char* from;
    const char* to;
};

static int parse_count(const char* text, long* value)
{
    char* end = NULL;
    *value = strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && *value >= 0;
}

static int parse_options(int argc, char** argv, struct options* options)
{
    int at = 1;
    memset(options, 0, sizeof *options);
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
        const char* option = argv[at];
        if (strcmp(option, "--sync") == 0) {
            options->sync = 1;
        } else if (strcmp(option, "--free") == 0) {
            options->free_library = 1;
        } else if (strcmp(option, "--runtime") == 0 && at + 1 < argc) {
            options->runtime = argv[++at];
        } else if (strcmp(option, "--attach") == 0 && at + 1 < argc) {
            options->attachments = argv[++at];
        } else if (strcmp(option, "--jobs") == 0 && at + 1 < argc) {
            if (!parse_count(argv[++at], &options->jobs)) return 0;
        } else if (strcmp(option, "--wait") == 0 && at + 2 < argc) {
            options->wait_text = argv[++at];
            if (!parse_count(argv[++at], &options->wait_count)) return 0;
        } else {
            return 0;
        }
    }
    if (argc - at != 3) return 0;
    options->server = argv[at];
    options->from = argv[at + 1];
    options->to = argv[at + 2];
    return 1;
}

/* The jobs hold the library until they end; then it leaves the process. */
static int wait_for_unload(void)
{
    const DWORD start = GetTickCount();
    while (GetModuleHandleA("zintra.dll") != NULL) {
        if (GetTickCount() - start >= WAIT_LIMIT_MS) return 0;
        Sleep(TRACE_POLL_INTERVAL_MS);
    }
    return 1;
}

int main(int argc, char** argv)
{
    struct options options;
    if (!parse_options(argc, argv, &options)) {
        fprintf(stderr, "usage: zintra-host.exe [--runtime PATH] [--attach LIST] [--sync] "
                        "[--jobs N] [--free] [--wait TEXT COUNT] SERVER FROM TO\n");
        return EXIT_USAGE;
    }
    if (options.runtime != NULL && LoadLibraryA(options.runtime) == NULL) {
        fprintf(stderr, "zintra-host: cannot load %s (error %lu)\n", options.runtime,
                GetLastError());
        return EXIT_UNAVAILABLE;
    }
    const HMODULE library = LoadLibraryA("zintra.dll");
    if (library == NULL) {
        fprintf(stderr, "zintra-host: cannot load zintra.dll (error %lu)\n", GetLastError());
        return EXIT_UNAVAILABLE;
    }
    /* Through void (*)(void), the one function type that converts to any other cleanly. */
    const send_email_function send =
        (send_email_function)(void (*)(void))GetProcAddress(library, "send_email");
    if (send == NULL) {
        fprintf(stderr, "zintra-host: zintra.dll exports no send_email\n");
        return EXIT_UNAVAILABLE;
    }

    if (options.sync) {
        const int result = send(options.server, options.from, options.to, "From a host",
                                "Sent while the host runs.", NULL, options.attachments, 0);
        printf("host: sync result %d\n", result);
        fflush(stdout);
    }
    for (long job = 0; job < options.jobs; ++job) {
        const int result = send(options.server, options.from, options.to, "From a host",
                                "Sent while the host runs.", NULL, options.attachments, 1);
        if (result != 0) {
            printf("host: background start %ld returned %d\n", job, result);
            return result;
        }
    }
    if (options.jobs > 0) printf("host: started %ld jobs\n", options.jobs);
    fflush(stdout);

    if (options.free_library) {
        FreeLibrary(library);
        printf("host: freed\n");
        fflush(stdout);
    }
    if (options.wait_text != NULL) {
        if (!wait_for_trace_text(options.wait_text, options.wait_count, WAIT_LIMIT_MS)) {
            fprintf(stderr, "zintra-host: %s never held \"%s\" %ld times\n", TRACE_FILE_PATH,
                    options.wait_text, options.wait_count);
            return EXIT_WAIT_TIMED_OUT;
        }
        printf("host: log holds %ld\n", options.wait_count);
        fflush(stdout);
    }
    if (options.free_library) {
        if (!wait_for_unload()) {
            fprintf(stderr, "zintra-host: zintra.dll stayed loaded after its jobs\n");
            return EXIT_UNAVAILABLE;
        }
        printf("host: unloaded\n");
    }
    printf("host: carried on\n");
    return 0;
}

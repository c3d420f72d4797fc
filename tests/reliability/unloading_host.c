/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-unloading-host: uses libzintra.so as a plug-in host does, loading it with dlopen
 * and unloading it with dlclose whenever it is done with it.
 *
 *   zintra-unloading-host LIBRARY background SERVER
 *     dlopen, one background send_email, dlclose at once, and "host: unloaded the library"
 *     on standard output; then waits until the job's thread has ended, and exits 0 (124
 *     when it never ends).
 *   zintra-unloading-host LIBRARY rounds COUNT SERVER
 *     COUNT rounds of dlopen, one synchronous send_email, dlclose. It prints the process's
 *     descriptors, threads, heap bytes and mappings after the first round and after the
 *     last, and exits 0 when none of them has grown (3 when one has, 2 when a send fails).
 *
 * Other exit codes: 64 bad usage, 69 the library or its send_email not found. */
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define EXIT_SEND_FAILED 2
#define EXIT_GREW 3
#define EXIT_USAGE 64
#define EXIT_UNAVAILABLE 69
#define EXIT_WAIT_TIMED_OUT 124

#define WAIT_LIMIT_S 60

/* What glibc's heap keeps in thread caches and arena tops moves a little over the rounds;
 * the sanitizers count every byte. */
#define HEAP_NOISE (64 * 1024)
#define SANITIZER_HEAP_NOISE (16 * 1024)

typedef int (*send_email_function)(const char*, const char*, const char*, const char*,
                                   const char*, const char*, const char*, int);

/* From the sanitizers' allocator interface, present only in a program built with one. */
extern size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

struct process_state {
    long descriptors;
    long threads;
    size_t heap;
    long mappings;
};

static long entries_of(const char* directory)
{
    long count = 0;
    DIR* listing = opendir(directory);
    struct dirent* entry;
    if (listing == NULL) return -1;
    while ((entry = readdir(listing)) != NULL)
        if (entry->d_name[0] != '.') ++count;
    closedir(listing);
    return count;
}

static long lines_of(const char* path)
{
    long count = 0;
    int c;
    FILE* file = fopen(path, "r");
    if (file == NULL) return -1;
    while ((c = fgetc(file)) != EOF)
        if (c == '\n') ++count;
    fclose(file);
    return count;
}

static size_t heap_in_use(void)
{
    if (__sanitizer_get_current_allocated_bytes != NULL)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

static struct process_state current_state(void)
{
    struct process_state state;
    state.descriptors = entries_of("/proc/self/fd");
    state.threads = entries_of("/proc/self/task");
    state.heap = heap_in_use();
    state.mappings = lines_of("/proc/self/maps");
    return state;
}

static void print_state(const char* when, struct process_state state)
{
    printf("host: %s: %ld descriptors, %ld threads, %zu heap bytes, %ld mappings\n", when,
           state.descriptors, state.threads, state.heap, state.mappings);
    fflush(stdout);
}

static send_email_function load(const char* library, void** handle)
{
    *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (*handle == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return NULL;
    }
    /* Through a data pointer, the one way C lets dlsym's result become a function's. */
    send_email_function send;
    void* symbol = dlsym(*handle, "send_email");
    memcpy(&send, &symbol, sizeof send);
    if (symbol == NULL) dlclose(*handle);
    return symbol == NULL ? NULL : send;
}

static int send_to(send_email_function send, const char* server, int run_async)
{
    return send(server, "sender@example.org", "recipient@example.org", "Greetings", "Hello",
                NULL, NULL, run_async);
}

/* The job's thread is the only one besides the host's own. */
static int wait_for_job_to_end(void)
{
    const time_t give_up = time(NULL) + WAIT_LIMIT_S;
    const struct timespec pause = {0, 5 * 1000 * 1000};
    while (entries_of("/proc/self/task") > 1) {
        if (time(NULL) > give_up) return 0;
        nanosleep(&pause, NULL);
    }
    return 1;
}

static int unload_while_the_job_runs(const char* library, const char* server)
{
    void* handle;
    const send_email_function send = load(library, &handle);
    if (send == NULL) return EXIT_UNAVAILABLE;
    if (send_to(send, server, 1) != 0) return EXIT_SEND_FAILED;
    dlclose(handle);
    printf("host: unloaded the library\n");
    fflush(stdout);
    return wait_for_job_to_end() ? 0 : EXIT_WAIT_TIMED_OUT;
}

static int load_send_and_unload(const char* library, long rounds, const char* server)
{
    struct process_state first = {0, 0, 0, 0};
    struct process_state last;
    long round;
    for (round = 0; round < rounds; ++round) {
        void* handle;
        const send_email_function send = load(library, &handle);
        if (send == NULL) return EXIT_UNAVAILABLE;
        if (send_to(send, server, 0) != 0) return EXIT_SEND_FAILED;
        dlclose(handle);
        /* The first round brings what stays for good: the C library's own buffers. */
        if (round == 0) first = current_state();
    }
    last = current_state();
    print_state("after the first round", first);
    print_state("after the last round", last);
    const size_t noise =
        __sanitizer_get_current_allocated_bytes != NULL ? SANITIZER_HEAP_NOISE : HEAP_NOISE;
    return last.descriptors > first.descriptors || last.threads > first.threads ||
                   last.heap > first.heap + noise || last.mappings > first.mappings
               ? EXIT_GREW
               : 0;
}

int main(int argc, char** argv)
{
    char* end = NULL;
    if (argc == 4 && strcmp(argv[2], "background") == 0)
        return unload_while_the_job_runs(argv[1], argv[3]);
    if (argc == 5 && strcmp(argv[2], "rounds") == 0) {
        const long rounds = strtol(argv[3], &end, 10);
        if (*end == '\0' && rounds > 0) return load_send_and_unload(argv[1], rounds, argv[4]);
    }
    fprintf(stderr, "usage: %s LIBRARY background SERVER | LIBRARY rounds COUNT SERVER\n",
            argv[0]);
    return EXIT_USAGE;
}

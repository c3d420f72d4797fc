/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-load-loop: loads and frees zintra.dll in a loop, as a program does that loads the
 * library around each send, and reports what the loop left in the process.
 *
 *   zintra-load-loop.exe CYCLES [SERVER FROM TO]
 *
 * A cycle is LoadLibrary, one synchronous send_email to SERVER when it is given, and
 * FreeLibrary. One cycle runs first, for what a first load and a first send set up for
 * good; then the handles of the process and its committed private memory are counted, the
 * CYCLES cycles run, and they are counted again. It prints "handles BEFORE AFTER" and
 * "private bytes BEFORE AFTER", and exits 0; 1 when a send did not return 0, 64 on bad
 * usage, 69 when zintra.dll, its send_email or the system's handle list cannot be had. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#define EXIT_SEND_FAILED 1
#define EXIT_USAGE 64
#define EXIT_UNAVAILABLE 69

#define SYSTEM_HANDLE_INFORMATION_CLASS 16
#define STATUS_INFO_LENGTH_MISMATCH ((LONG)0xC0000004)

typedef int (*send_email_function)(const char*, const char*, const char*, const char*,
                                   const char*, const char*, const char*, int);

/* One entry of the system's handle list (SystemHandleInformation). */
struct handle_entry {
    ULONG process_id;
    BYTE object_type;
    BYTE flags;
    USHORT value;
    void* object;
    ACCESS_MASK access;
};

struct handle_list {
    ULONG count;
    struct handle_entry entries[1];
};

typedef LONG(WINAPI* query_system_information_function)(ULONG, void*, ULONG, ULONG*);

/* The handles that this process holds, from the system's list of every process's handles
 * (GetProcessHandleCount is not implemented by every system the tests run on); -1 when the
 * list cannot be had. */
static long handle_count(void)
{
    const query_system_information_function query =
        (query_system_information_function)(void (*)(void))GetProcAddress(
            GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    if (query == NULL) return -1;
    ULONG size = 1 << 16;
    for (;;) {
        struct handle_list* list = malloc(size);
        if (list == NULL) return -1;
        ULONG needed = 0;
        const LONG status = query(SYSTEM_HANDLE_INFORMATION_CLASS, list, size, &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH) {
            free(list);
            size *= 2;
            continue;
        }
        long count = -1;
        if (status >= 0) {
            count = 0;
            for (ULONG i = 0; i < list->count; ++i)
                count += list->entries[i].process_id == GetCurrentProcessId();
        }
        free(list);
        return count;
    }
}

/* Committed private memory of the process: heaps, stacks and every other allocation. */
static unsigned long long private_bytes(void)
{
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* at = NULL;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char* next = (const char*)region.BaseAddress + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

/* One cycle; 0, or the exit code that ends the program. */
static int cycle(char** server_from_to)
{
    const HMODULE library = LoadLibraryA("zintra.dll");
    if (library == NULL) {
        fprintf(stderr, "zintra-load-loop: cannot load zintra.dll (error %lu)\n",
                GetLastError());
        return EXIT_UNAVAILABLE;
    }
    int status = 0;
    if (server_from_to != NULL) {
        /* Through void (*)(void), the one function type that converts to any other cleanly. */
        const send_email_function send =
            (send_email_function)(void (*)(void))GetProcAddress(library, "send_email");
        if (send == NULL) {
            fprintf(stderr, "zintra-load-loop: zintra.dll exports no send_email\n");
            status = EXIT_UNAVAILABLE;
        } else {
            const int result = send(server_from_to[0], server_from_to[1], server_from_to[2],
                                    "Load loop", "One of many.", NULL, NULL, 0);
            if (result != 0) {
                fprintf(stderr, "zintra-load-loop: send_email returned %d\n", result);
                status = EXIT_SEND_FAILED;
            }
        }
    }
    FreeLibrary(library);
    return status;
}

int main(int argc, char** argv)
{
    char* end = NULL;
    const long cycles = argc > 1 ? strtol(argv[1], &end, 10) : -1;
    if ((argc != 2 && argc != 5) || *argv[1] == '\0' || *end != '\0' || cycles < 0) {
        fprintf(stderr, "usage: zintra-load-loop.exe CYCLES [SERVER FROM TO]\n");
        return EXIT_USAGE;
    }
    char** server_from_to = argc == 5 ? argv + 2 : NULL;

    int status = cycle(server_from_to);
    const long handles_before = handle_count();
    const unsigned long long private_before = private_bytes();
    for (long i = 0; status == 0 && i < cycles; ++i) status = cycle(server_from_to);
    if (status != 0) return status;
    const long handles_after = handle_count();
    const unsigned long long private_after = private_bytes();
    if (handles_before < 0 || handles_after < 0) {
        fprintf(stderr, "zintra-load-loop: the system's handle list cannot be had\n");
        return EXIT_UNAVAILABLE;
    }
    printf("handles %ld %ld\n", handles_before, handles_after);
    printf("private bytes %llu %llu\n", private_before, private_after);
    return 0;
}

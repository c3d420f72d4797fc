/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* zintra-host: uses zintra.dll the way a long-running Windows program does that loads it
 * as a plug-in: it may have a GCC runtime DLL of its own loaded first, it starts
 * background jobs, and it may free the library while they run. The tests run it under Wine.
 *
 *   zintra-host.exe [OPTION...] SERVER FROM TO
 *     --code-page        print "code page N", the system's ANSI code page, first
 *     --runtime PATH     load the DLL at PATH before zintra.dll (and keep it loaded)
 *     --attach LIST      the attachment list of every send
 *     --rounds N         do what the options from --lock-log on ask N times over
 *                        (default 1; --free takes one round)
 *     --lock-log LIST    a number of milliseconds for each round, comma-separated: the
 *                        round first locks the whole of c:\zintra.txt through a handle of
 *                        its own, as another program may (Windows denies the library's
 *                        handle all the same), and a thread lets the lock go that long
 *                        after; the round's end waits for that (0: no lock that round)
 *     --sync             send once synchronously first; prints "sync result N"
 *     --threads N        then send once synchronously from each of N threads at once;
 *                        prints "threads returned 0" when every send did, otherwise
 *                        "thread I returned N" for each that did not
 *     --jobs N           then start N background jobs; prints "started N jobs"
 *     --churn SERVER N COUNT  then send COUNT times from each of N threads at once to
 *                        SERVER, which should refuse, so that each send starts and stops
 *                        Winsock within moments; prints "churned"
 *     --attach-pipe TEXT with --jobs 1: the job's attachment is a named pipe that the
 *                        host serves. Once the job has opened it, the host prints
 *                        "inheritable handle H" for each handle of the process that has
 *                        become inheritable since the pipe was made (or "no new
 *                        inheritable handle"), then writes TEXT into the pipe and closes it
 *     --child TEXT SECONDS  then, once c:\zintra.txt holds TEXT, start a child process
 *                        that inherits every inheritable handle and sleeps SECONDS;
 *                        prints "started a child"
 *     --free             then free zintra.dll at once; prints "freed", and last, a second
 *                        after the wait, "kept loaded" when zintra.dll is still in the
 *                        process (69 when it is not)
 *     --wait TEXT COUNT  wait up to 60 s until c:\zintra.txt holds TEXT COUNT times for
 *                        each round so far; prints "log holds COUNT" (124 when it never
 *                        does)
 *
 *   zintra-host.exe --sleep SECONDS  (the child) sleeps SECONDS and exits 0
 *
 * Last it prints "carried on" and exits 0. Its own lines start with "host: ", among the
 * trace that the library writes to standard output, each written whole as the library
 * writes its own. Other exit codes: 64 bad usage, 69 zintra.dll, its send_email or the
 * --runtime DLL not found, the DLL gone after --free, or a thread, child, pipe or lock that
 * could not be had; 124 when a --wait or --child text never shows. A crash in a job shows
 * as Wine's exit code for it. */
#include "trace_file.h"
#include "whole_line.h"

#include <stdarg.h>

#define EXIT_USAGE 64
#define EXIT_UNAVAILABLE 69
#define EXIT_WAIT_TIMED_OUT 124

#define WAIT_LIMIT_MS 60000
/* Handle values are multiples of 4; a test process holds far fewer than this many. */
#define HANDLE_VALUE_LIMIT 0x10000

typedef int (*send_email_function)(const char*, const char*, const char*, const char*,
                                   const char*, const char*, const char*, int);

/* A line of the host's own: "host: " and the text, written whole. */
static void host_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_whole_line_v("host: ", format, arguments);
    va_end(arguments);
}

struct options {
    int code_page;
    long rounds;
    const char* lock_log;
    const char* runtime;
    const char* attachments;
    int sync;
    long threads;
    long jobs;
    const char* pipe_text;
    const char* churn_server;
    long churn_threads;
    long churn_sends;
    const char* child_text;
    long child_seconds;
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

/* How many counts the comma-separated `list` holds; -1 when it holds anything else. */
static long list_length(const char* list)
{
    long length = 0;
    for (;;) {
        char* end = NULL;
        if (strtol(list, &end, 10) < 0 || end == list || (*end != ',' && *end != '\0'))
            return -1;
        ++length;
        if (*end == '\0') return length;
        list = end + 1;
    }
}

/* The count at `index` of a list that list_length accepts. */
static long list_item(const char* list, long index)
{
    char* end = (char*)list;
    long item = strtol(list, &end, 10);
    for (long at = 0; at < index; ++at) item = strtol(end + 1, &end, 10);
    return item;
}

static int parse_options(int argc, char** argv, struct options* options)
{
    int at = 1;
    memset(options, 0, sizeof *options);
    options->rounds = 1;
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
        const char* option = argv[at];
        if (strcmp(option, "--code-page") == 0) {
            options->code_page = 1;
        } else if (strcmp(option, "--sync") == 0) {
            options->sync = 1;
        } else if (strcmp(option, "--free") == 0) {
            options->free_library = 1;
        } else if (strcmp(option, "--runtime") == 0 && at + 1 < argc) {
            options->runtime = argv[++at];
        } else if (strcmp(option, "--lock-log") == 0 && at + 1 < argc) {
            options->lock_log = argv[++at];
        } else if (strcmp(option, "--attach") == 0 && at + 1 < argc) {
            options->attachments = argv[++at];
        } else if (strcmp(option, "--rounds") == 0 && at + 1 < argc) {
            if (!parse_count(argv[++at], &options->rounds)) return 0;
        } else if (strcmp(option, "--threads") == 0 && at + 1 < argc) {
            if (!parse_count(argv[++at], &options->threads)) return 0;
        } else if (strcmp(option, "--jobs") == 0 && at + 1 < argc) {
            if (!parse_count(argv[++at], &options->jobs)) return 0;
        } else if (strcmp(option, "--attach-pipe") == 0 && at + 1 < argc) {
            options->pipe_text = argv[++at];
        } else if (strcmp(option, "--churn") == 0 && at + 3 < argc) {
            options->churn_server = argv[++at];
            if (!parse_count(argv[++at], &options->churn_threads) ||
                !parse_count(argv[++at], &options->churn_sends))
                return 0;
        } else if (strcmp(option, "--child") == 0 && at + 2 < argc) {
            options->child_text = argv[++at];
            if (!parse_count(argv[++at], &options->child_seconds)) return 0;
        } else if (strcmp(option, "--wait") == 0 && at + 2 < argc) {
            options->wait_text = argv[++at];
            if (!parse_count(argv[++at], &options->wait_count)) return 0;
        } else {
            return 0;
        }
    }
    if (argc - at != 3 || (options->free_library && options->rounds != 1) ||
        (options->lock_log != NULL && list_length(options->lock_log) != options->rounds) ||
        (options->pipe_text != NULL && (options->jobs != 1 || options->rounds != 1)))
        return 0;
    options->server = argv[at];
    options->from = argv[at + 1];
    options->to = argv[at + 2];
    return 1;
}

struct thread_send {
    send_email_function send;
    const struct options* options;
    const char* server;
    long sends;
    HANDLE start;  /* set once every thread exists, so that they send at once */
    int result;    /* of the last send */
};

static DWORD WINAPI send_from_thread(void* record)
{
    struct thread_send* thread = record;
    const struct options* options = thread->options;
    WaitForSingleObject(thread->start, INFINITE);
    for (long sent = 0; sent < thread->sends; ++sent)
        thread->result = thread->send(thread->server, options->from, options->to, "From a host",
                                      "Sent while the host runs.", NULL, options->attachments,
                                      0);
    return 0;
}

/* Sends `sends` times to `server` from each of `count` threads at once, and with `report`
 * prints what they returned; 0, or the exit code that ends the host. */
static int send_from_threads(send_email_function send, const struct options* options,
                             const char* server, long count, long sends, int report)
{
    struct thread_send* threads = calloc((size_t)count, sizeof *threads);
    HANDLE* handles = calloc((size_t)count, sizeof *handles);
    const HANDLE start = CreateEventA(NULL, TRUE, FALSE, NULL);
    long started = 0;
    for (; threads && handles && start && started < count; ++started) {
        threads[started] = (struct thread_send){send, options, server, sends, start, -1};
        handles[started] = CreateThread(NULL, 0, send_from_thread, &threads[started], 0, NULL);
        if (handles[started] == NULL) break;
    }
    if (start) SetEvent(start);
    int failed = 0;
    for (long i = 0; i < started; ++i) {
        WaitForSingleObject(handles[i], INFINITE);
        CloseHandle(handles[i]);
        if (report && threads[i].result != 0) {
            host_line("thread %ld returned %d", i, threads[i].result);
            failed = 1;
        }
    }
    if (start) CloseHandle(start);
    free(threads);
    free(handles);
    if (started < count) {
        fprintf(stderr, "zintra-host: only %ld of %ld threads started\n", started, count);
        return EXIT_UNAVAILABLE;
    }
    if (report && !failed) host_line("threads returned 0");
    return 0;
}

/* Starts this program again as "--sleep SECONDS", inheriting every inheritable handle. */
static int start_sleeping_child(long seconds)
{
    char program[MAX_PATH];
    char command[MAX_PATH + 64];
    if (GetModuleFileNameA(NULL, program, sizeof program) == 0) return 0;
    snprintf(command, sizeof command, "\"%s\" --sleep %ld", program, seconds);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child))
        return 0;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 1;
}

/* A named pipe that the host serves as a job's attachment, and which handles of the process
 * were inheritable when it was made. */
struct attachment_pipe {
    char name[64];
    HANDLE handle;
    unsigned char inheritable_before[HANDLE_VALUE_LIMIT / 4];
};

/* Marks, by handle value / 4, each handle of the process that a child would inherit. */
static void mark_inheritable_handles(unsigned char* marks)
{
    for (ULONG_PTR value = 4; value < HANDLE_VALUE_LIMIT; value += 4) {
        DWORD flags = 0;
        marks[value / 4] =
            GetHandleInformation((HANDLE)value, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
    }
}

static int open_attachment_pipe(struct attachment_pipe* pipe)
{
    snprintf(pipe->name, sizeof pipe->name, "\\\\.\\pipe\\zintra-host-%lu",
             GetCurrentProcessId());
    pipe->handle = CreateNamedPipeA(pipe->name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                    1, 4096, 4096, 0, NULL);
    if (pipe->handle == INVALID_HANDLE_VALUE) return 0;
    mark_inheritable_handles(pipe->inheritable_before);
    return 1;
}

/* Waits until the job has opened the pipe, reports the handles that have become
 * inheritable meanwhile, then hands the job `text` and the pipe's end. */
static int serve_attachment_pipe(struct attachment_pipe* pipe, const char* text)
{
    if (!ConnectNamedPipe(pipe->handle, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) {
        fprintf(stderr, "zintra-host: no job opened %s (error %lu)\n", pipe->name,
                GetLastError());
        return EXIT_UNAVAILABLE;
    }
    static unsigned char inheritable_now[HANDLE_VALUE_LIMIT / 4];
    mark_inheritable_handles(inheritable_now);
    int reported = 0;
    for (size_t mark = 1; mark < HANDLE_VALUE_LIMIT / 4; ++mark) {
        if (inheritable_now[mark] && !pipe->inheritable_before[mark]) {
            host_line("inheritable handle %#lx", (unsigned long)(mark * 4));
            reported = 1;
        }
    }
    if (!reported) host_line("no new inheritable handle");
    DWORD written = 0;
    const int handed = WriteFile(pipe->handle, text, (DWORD)strlen(text), &written, NULL) &&
                       FlushFileBuffers(pipe->handle);
    CloseHandle(pipe->handle);
    if (!handed) {
        fprintf(stderr, "zintra-host: cannot write into %s (error %lu)\n", pipe->name,
                GetLastError());
        return EXIT_UNAVAILABLE;
    }
    return 0;
}

struct log_lock {
    HANDLE log;
    DWORD hold_ms;
};

static DWORD WINAPI release_log_lock(void* record)
{
    struct log_lock* lock = record;
    Sleep(lock->hold_ms);
    OVERLAPPED whole_file;
    memset(&whole_file, 0, sizeof whole_file);
    UnlockFileEx(lock->log, 0, MAXDWORD, MAXDWORD, &whole_file);
    CloseHandle(lock->log);
    free(lock);
    return 0;
}

/* Locks every byte of c:\zintra.txt through a handle of the host's own, and starts the
 * thread that lets them go after `hold_ms`; its handle, or null when either fails. */
static HANDLE lock_log_for(DWORD hold_ms)
{
    struct log_lock* lock = malloc(sizeof *lock);
    if (lock == NULL) return NULL;
    lock->hold_ms = hold_ms;
    lock->log = CreateFileA(TRACE_FILE_PATH, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
    OVERLAPPED whole_file;
    memset(&whole_file, 0, sizeof whole_file);
    HANDLE release = NULL;
    if (lock->log != INVALID_HANDLE_VALUE &&
        LockFileEx(lock->log, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole_file))
        release = CreateThread(NULL, 0, release_log_lock, lock, 0, NULL);
    if (release == NULL) {
        fprintf(stderr, "zintra-host: cannot lock %s (error %lu)\n", TRACE_FILE_PATH,
                GetLastError());
        if (lock->log != INVALID_HANDLE_VALUE) CloseHandle(lock->log);
        free(lock);
    }
    return release;
}

/* One round of the log's lock, the sends, the child, the free and the wait that the options
 * ask for; 0, or the exit code that ends the host. */
static int run_round(send_email_function send, HMODULE library, const struct options* options,
                     long round)
{
    HANDLE lock_release = NULL;
    if (options->lock_log != NULL) {
        const long hold_ms = list_item(options->lock_log, round);
        if (hold_ms > 0 && (lock_release = lock_log_for((DWORD)hold_ms)) == NULL)
            return EXIT_UNAVAILABLE;
    }
    if (options->sync) {
        const int result = send(options->server, options->from, options->to, "From a host",
                                "Sent while the host runs.", NULL, options->attachments, 0);
        host_line("sync result %d", result);
    }
    if (options->threads > 0) {
        const int status =
            send_from_threads(send, options, options->server, options->threads, 1, 1);
        if (status != 0) return status;
    }
    static struct attachment_pipe pipe;
    const char* attachments = options->attachments;
    if (options->pipe_text != NULL) {
        if (!open_attachment_pipe(&pipe)) {
            fprintf(stderr, "zintra-host: cannot make a pipe (error %lu)\n", GetLastError());
            return EXIT_UNAVAILABLE;
        }
        attachments = pipe.name;
    }
    for (long job = 0; job < options->jobs; ++job) {
        const int result = send(options->server, options->from, options->to, "From a host",
                                "Sent while the host runs.", NULL, attachments, 1);
        if (result != 0) {
            host_line("background start %ld returned %d", job, result);
            return result;
        }
    }
    if (options->jobs > 0) host_line("started %ld jobs", options->jobs);
    if (options->pipe_text != NULL) {
        const int status = serve_attachment_pipe(&pipe, options->pipe_text);
        if (status != 0) return status;
    }
    if (options->churn_server != NULL) {
        const int status = send_from_threads(send, options, options->churn_server,
                                             options->churn_threads, options->churn_sends, 0);
        if (status != 0) return status;
        host_line("churned");
    }

    if (options->child_text != NULL) {
        if (!wait_for_trace_text(options->child_text, 1, WAIT_LIMIT_MS)) {
            fprintf(stderr, "zintra-host: %s never held \"%s\"\n", TRACE_FILE_PATH,
                    options->child_text);
            return EXIT_WAIT_TIMED_OUT;
        }
        if (!start_sleeping_child(options->child_seconds)) {
            fprintf(stderr, "zintra-host: cannot start a child (error %lu)\n", GetLastError());
            return EXIT_UNAVAILABLE;
        }
        host_line("started a child");
    }

    if (options->free_library) {
        FreeLibrary(library);
        host_line("freed");
    }
    if (options->wait_text != NULL) {
        if (!wait_for_trace_text(options->wait_text, options->wait_count * (round + 1),
                                 WAIT_LIMIT_MS)) {
            fprintf(stderr, "zintra-host: %s never held \"%s\" %ld times\n", TRACE_FILE_PATH,
                    options->wait_text, options->wait_count * (round + 1));
            return EXIT_WAIT_TIMED_OUT;
        }
        host_line("log holds %ld", options->wait_count * (round + 1));
    }
    if (lock_release != NULL) {
        WaitForSingleObject(lock_release, INFINITE);
        CloseHandle(lock_release);
    }
    return 0;
}

int main(int argc, char** argv)
{
    long sleep_seconds = 0;
    if (argc == 3 && strcmp(argv[1], "--sleep") == 0 && parse_count(argv[2], &sleep_seconds)) {
        Sleep((DWORD)sleep_seconds * 1000);
        return 0;
    }
    struct options options;
    if (!parse_options(argc, argv, &options)) {
        fprintf(stderr, "usage: zintra-host.exe [--code-page] [--runtime PATH] [--attach LIST] "
                        "[--rounds N] [--lock-log LIST] [--sync] [--threads N] [--jobs N] "
                        "[--attach-pipe TEXT] [--churn SERVER N COUNT] [--child TEXT SECONDS] "
                        "[--free] [--wait TEXT COUNT] SERVER FROM TO\n"
                        "       zintra-host.exe --sleep SECONDS\n");
        return EXIT_USAGE;
    }
    if (options.code_page) host_line("code page %u", GetACP());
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

    for (long round = 0; round < options.rounds; ++round) {
        const int status = run_round(send, library, &options, round);
        if (status != 0) return status;
    }
    if (options.free_library) {
        /* The jobs' threads return after their last line: a thread that ran into code no
         * longer mapped would end the process within this second. */
        Sleep(1000);
        if (GetModuleHandleA("zintra.dll") == NULL) {
            fprintf(stderr, "zintra-host: zintra.dll left the process when it was freed\n");
            return EXIT_UNAVAILABLE;
        }
        host_line("kept loaded");
    }
    host_line("carried on");
    return 0;
}

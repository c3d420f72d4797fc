/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* A wsock32.dll of the tests' own, which a test copies beside a program and loads in place
 * of the system's (WINEDLLOVERRIDES wsock32=n). It exports what zintra.dll takes from
 * WSOCK32 and hands every call to ws2_32.dll, the sockets layer that the system's
 * wsock32.dll hands them to as well, but for WSAStartup and WSACleanup, which it watches.
 * Built twice from this source:
 *
 *   wsock32-refusing/wsock32.dll  WSAStartup fails with WSASYSNOTREADY and starts nothing.
 *   wsock32-watching/wsock32.dll  each WSAStartup and WSACleanup lingers a moment inside
 *                                 before it hands on, so that two calls that nothing keeps
 *                                 apart are certain to meet there.
 *
 * When the process ends it writes one line to standard error,
 *
 *   wsock32 stub PATH: S WSAStartup, C WSACleanup, at most N inside at once
 *
 * PATH being the file that it was loaded from. */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>

#ifndef REFUSE_STARTUP
#error "REFUSE_STARTUP: 1 for the stub whose WSAStartup fails, 0 for the watching one"
#endif

/* Far longer than the few instructions between two calls of concurrent jobs. */
#define LINGER_MS 2

static HINSTANCE stub_module;
static volatile LONG startups;
static volatile LONG cleanups;
static volatile LONG inside;
static volatile LONG most_inside;

static void enter(void)
{
    const LONG now = InterlockedIncrement(&inside);
    LONG most = most_inside;
    while (now > most) {
        const LONG seen = InterlockedCompareExchange(&most_inside, now, most);
        if (seen == most) break;
        most = seen;
    }
    if (!REFUSE_STARTUP) Sleep(LINGER_MS);
}

static void leave(void) { InterlockedDecrement(&inside); }

/* Exported as WSAStartup (wsock32_stub.def). */
int WINAPI stub_startup(WORD version, WSADATA* data)
{
    InterlockedIncrement(&startups);
    enter();
    const int error = REFUSE_STARTUP ? WSASYSNOTREADY : WSAStartup(version, data);
    leave();
    return error;
}

/* Exported as WSACleanup. */
int WINAPI stub_cleanup(void)
{
    InterlockedIncrement(&cleanups);
    enter();
    const int result = WSACleanup();
    leave();
    return result;
}

static void report(void)
{
    char path[MAX_PATH];
    if (GetModuleFileNameA(stub_module, path, sizeof path) == 0) path[0] = '\0';
    char line[MAX_PATH + 128];
    const int size = snprintf(line, sizeof line,
                              "wsock32 stub %s: %ld WSAStartup, %ld WSACleanup, at most %ld "
                              "inside at once\n",
                              path, (long)startups, (long)cleanups, (long)most_inside);
    DWORD written = 0;
    if (size > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, (DWORD)size, &written, NULL);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) stub_module = module;
    if (reason == DLL_PROCESS_DETACH) report();
    return TRUE;
}

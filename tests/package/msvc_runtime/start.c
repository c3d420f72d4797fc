/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* What Visual Studio's C runtime gives a console program that the tests build with clang and
 * lld-link instead: the entry point that calls main with its arguments and exits with its
 * result, and the stack-protection cookie that /GS code checks. The rest of the C library
 * comes from msvcrt.dll (msvcrt.def), and its headers from mingw-w64. */

typedef struct {
    int new_mode;
} startup_info;

__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment,
                                                int expand_wildcards, startup_info* info);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
__declspec(dllimport) __declspec(noreturn) void __cdecl abort(void);

int main(int argc, char** argv);

/* Any value but 0 will do: no attacker is in the tests. */
unsigned long long __security_cookie = 0x2B992DDFA232ull;

void __fastcall __security_check_cookie(unsigned long long cookie)
{
    if (cookie != __security_cookie) abort();
}

/* msvcrt.dll's FILE, of which it holds stdin, stdout and stderr in an array. */
typedef struct {
    char* next;
    int left;
    char* buffer;
    int flags;
    int descriptor;
    int pushed_back;
    int buffer_size;
    char* temporary_name;
} msvcrt_file;

__declspec(dllimport) msvcrt_file* __cdecl __iob_func(void);

/* mingw-w64's stdio.h reaches the standard streams through this. */
msvcrt_file* __cdecl __acrt_iob_func(unsigned index) { return __iob_func() + index; }

void mainCRTStartup(void)
{
    int argc = 0;
    char** argv = 0;
    char** environment = 0;
    startup_info info = {0};
    __getmainargs(&argc, &argv, &environment, 0, &info);
    exit(main(argc, argv));
}

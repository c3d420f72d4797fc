// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// What the command-line tools do differently on each platform, so that the commands
// themselves read the same everywhere: the operations first, then one definition of them
// for each platform. The library's own differences stay in src/platform.
#pragma once

namespace command_platform {

// Before standard input is read: every byte of it reaches the program as it was sent.
inline void read_standard_input_as_bytes();

// First thing in main: output into a pipe whose reader has gone (zintra-send ... | head)
// is lost there, and the command still does its work and exits with its own status.
inline void survive_closed_output();

// 0 when the file at `path` can be opened for reading, otherwise an errno value for
// strerror that says why not (EISDIR for a directory). Nothing is read, and a FIFO or a
// device is not opened: opening a FIFO would take the place of the reader that its writer
// waits for, and opening a device may act on it.
inline int file_read_error(const char* path);

// While it lives, whatever the process writes to standard output, the library's trace
// among it, goes to the null device; then standard output is what it was. Where standard
// output is closed, or the null device does not open, nothing changes.
class standard_output_silenced {
public:
    standard_output_silenced();
    ~standard_output_silenced();
    standard_output_silenced(const standard_output_silenced&) = delete;
    standard_output_silenced& operator=(const standard_output_silenced&) = delete;

private:
    int saved_ = -1;  // a copy of standard output's descriptor, while it is redirected
};

}  // namespace command_platform

#include <cerrno>
#include <cstdio>

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The C runtime reads stdin in text mode, which drops the CR of each CR LF and stops at
// the first Ctrl-Z.
inline void command_platform::read_standard_input_as_bytes()
{
    _setmode(_fileno(stdin), _O_BINARY);
}

// A write into a pipe whose reader has gone fails there without a signal.
inline void command_platform::survive_closed_output() {}

// Windows has no FIFO among its files, and the C runtime's access check knows only the
// read-only attribute, not who may read: so a file is opened and closed at once, which
// leaves no trace. Names in the device namespace (\\.\pipe\name, \\.\COM1) are left to
// the library, since even asking for their attributes connects to a pipe.
inline int command_platform::file_read_error(const char* path)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (separator(path[0]) && separator(path[1]) && path[2] == '.' && separator(path[3]))
        return 0;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    const int file = _open(path, _O_RDONLY | _O_BINARY);
    if (file < 0) return errno;
    _close(file);
    return 0;
}

// zintra.dll writes its trace through the same C runtime (msvcrt.dll), so its stdout is
// the program's: redirecting descriptor 1 of that runtime silences both.
inline command_platform::standard_output_silenced::standard_output_silenced()
{
    std::fflush(stdout);
    saved_ = _dup(_fileno(stdout));
    if (saved_ < 0) return;
    const int null_device = _open("NUL", _O_WRONLY);
    if (null_device < 0) {
        _close(saved_);
        saved_ = -1;
        return;
    }
    _dup2(null_device, _fileno(stdout));
    _close(null_device);
}

inline command_platform::standard_output_silenced::~standard_output_silenced()
{
    if (saved_ < 0) return;
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
}

#else

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

inline void command_platform::read_standard_input_as_bytes() {}

inline void command_platform::survive_closed_output()
{
    std::signal(SIGPIPE, SIG_IGN);
}

// The permission check answers for the effective user as open() would, without opening.
inline int command_platform::file_read_error(const char* path)
{
    struct stat status {};
    if (stat(path, &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (S_ISSOCK(status.st_mode)) return ENXIO;  // what open() says of a socket
    return faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The copy of standard output sits above the standard descriptors, so that none of them
// that is closed looks open while the library runs.
inline command_platform::standard_output_silenced::standard_output_silenced()
{
    std::fflush(stdout);
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (saved_ < 0) return;
    const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device < 0) {
        close(saved_);
        saved_ = -1;
        return;
    }
    dup2(null_device, STDOUT_FILENO);
    close(null_device);
}

inline command_platform::standard_output_silenced::~standard_output_silenced()
{
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

#endif

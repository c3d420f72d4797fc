// What the command-line tools do differently on each platform, so that the commands
// themselves read the same everywhere: the operations first, then one definition of them
// for each platform. The library's own differences stay in src/platform.
#pragma once

namespace command_platform {

// Where the library writes its trace log on each platform. A tool's help names both,
// whichever platform it runs on, as the manual pages do.
inline constexpr const char* LOG_FILE = "zintra.txt";  // in the current directory
inline constexpr const char* WINDOWS_LOG_FILE = "c:\\zintra.txt";

// Before standard input is read: every byte of it reaches the program as it was sent.
inline void read_standard_input_as_bytes();

// First thing in main: output into a pipe whose reader has gone (zintra-send ... | head)
// is lost there, and the command still does its work and exits with its own status.
inline void survive_closed_output();

}  // namespace command_platform

#ifdef _WIN32

#include <cstdio>
#include <fcntl.h>
#include <io.h>

// The C runtime reads stdin in text mode, which drops the CR of each CR LF and stops at
// the first Ctrl-Z.
inline void command_platform::read_standard_input_as_bytes()
{
    _setmode(_fileno(stdin), _O_BINARY);
}

// A write into a pipe whose reader has gone fails there without a signal.
inline void command_platform::survive_closed_output() {}

#else

#include <csignal>

inline void command_platform::read_standard_input_as_bytes() {}

inline void command_platform::survive_closed_output()
{
    std::signal(SIGPIPE, SIG_IGN);
}

#endif

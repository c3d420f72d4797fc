// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// A build for another architecture runs its programs under the emulator that its toolchain
// file names (cmake/linux-cross.cmake): ctest starts the test programs through it, and a
// test starts the build's helper programs through it too. What /proc shows of an emulated
// program is the emulator's own: its threads, and the host's system calls in them.
#pragma once

#include <string>
#include <vector>

namespace zintra::test {

// The emulator's command words (none for a build that runs natively), from the build.
inline constexpr const char* EMULATOR[] = {ZINTRA_EMULATOR_WORDS nullptr};
inline constexpr bool UNDER_EMULATION = EMULATOR[0] != nullptr;

// Why a check of what /proc shows of a thread is left out under emulation.
inline constexpr const char* NO_THREADS_UNDER_EMULATION =
    "under emulation /proc shows the emulator's threads and the host's system calls, not "
    "the program's";

// The command that runs `program` with `arguments`, through the emulator where there is one.
inline std::vector<std::string> command_running(const std::string& program,
                                                const std::vector<std::string>& arguments)
{
    std::vector<std::string> command;
    for (const char* const* word = EMULATOR; *word != nullptr; ++word) command.push_back(*word);
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace zintra::test

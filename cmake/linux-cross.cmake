# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# What the toolchain files of the other Linux architectures share (cmake/linux-arm64.cmake,
# linux-armhf.cmake, linux-i386.cmake and linux-s390x.cmake, which set
# CMAKE_SYSTEM_PROCESSOR, ZINTRA_LINUX_TARGET and ZINTRA_EMULATOR first): Debian's cross
# compilers for that target (g++-<target>), which find the foreign packages in dpkg's
# multiarch folders (libgtest-dev:arm64 and the like) as a native build finds its own, and
# the emulator that runs the build's programs on this machine. ctest starts the tests
# through it, and the tests start their helper programs through it too
# (tests/support/emulator.h); an empty ZINTRA_EMULATOR runs them natively, as i386 runs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZINTRA_LINUX_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${ZINTRA_LINUX_TARGET}-g++)
# By its full path, so that a test can start a program through it as ctest does.
if(ZINTRA_EMULATOR)
    list(POP_FRONT ZINTRA_EMULATOR emulator)
    find_program(ZINTRA_EMULATOR_PROGRAM ${emulator} REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZINTRA_EMULATOR_PROGRAM} ${ZINTRA_EMULATOR})
endif()

# The binary tools of the target, for the export and hardening checks of tests/binary.
set(CMAKE_NM ${ZINTRA_LINUX_TARGET}-nm)
set(CMAKE_READELF ${ZINTRA_LINUX_TARGET}-readelf)

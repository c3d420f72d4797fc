# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# Cross build of libzintra.so for 32-bit x86 Linux (Debian's i386) with Debian's cross
# compiler (cmake/linux-cross.cmake). An x86_64 machine runs its programs itself, on the
# foreign runtime that dpkg installs (libc6:i386, libstdc++6:i386): no emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZINTRA_LINUX_TARGET i686-linux-gnu)
set(ZINTRA_EMULATOR "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# Cross build of libzintra.so for 64-bit Arm Linux (Debian's arm64) with Debian's cross
# compiler (cmake/linux-cross.cmake). Its programs run under qemu-user on the foreign
# runtime that dpkg installs (libc6:arm64, libstdc++6:arm64) in the system's own folders.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZINTRA_LINUX_TARGET aarch64-linux-gnu)
set(ZINTRA_EMULATOR qemu-aarch64 -L /)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# Cross build of libzintra.so for 32-bit Arm Linux with hardware floating point (Debian's
# armhf) with Debian's cross compiler (cmake/linux-cross.cmake). Its programs run under
# qemu-user on the foreign runtime that dpkg installs (libc6:armhf, libstdc++6:armhf).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZINTRA_LINUX_TARGET arm-linux-gnueabihf)
set(ZINTRA_EMULATOR qemu-arm -L /)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

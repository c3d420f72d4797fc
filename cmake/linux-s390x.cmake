# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# Cross build of libzintra.so for IBM Z Linux (Debian's s390x, big-endian) with Debian's
# cross compiler (cmake/linux-cross.cmake). Its programs run under qemu-user on the cross
# compiler's own runtime in /usr/s390x-linux-gnu: the mirror's libc6:s390x may lag the
# system's own libc6, and then does not install beside it (libgtest-dev:s390x, which needs
# no foreign runtime, does).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZINTRA_LINUX_TARGET s390x-linux-gnu)
set(ZINTRA_EMULATOR qemu-s390x -L /usr/${ZINTRA_LINUX_TARGET})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# What the toolchain files of the Windows builds share (cmake/mingw-i686.cmake and
# cmake/mingw-x86_64.cmake, which set CMAKE_SYSTEM_PROCESSOR and ZINTRA_DLLTOOL_MACHINE
# first): Debian's mingw-w64 compilers for that processor, in the win32 thread model, which
# needs no threads library, whose Vista-era imports would keep the DLL off the oldest
# Windows of its bitness.
set(CMAKE_SYSTEM_NAME Windows)
set(ZINTRA_MINGW_TARGET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${ZINTRA_MINGW_TARGET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ZINTRA_MINGW_TARGET}-g++-win32)
set(CMAKE_RC_COMPILER ${ZINTRA_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZINTRA_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The binary tools for this target: objcopy and strip move the debug sections out of what
# ships; LLVM's dlltool, for the machine named by ZINTRA_DLLTOOL_MACHINE, makes the import
# libraries for Microsoft's linker (cmake/install.cmake says why not binutils' dlltool).
set(CMAKE_OBJCOPY ${ZINTRA_MINGW_TARGET}-objcopy)
set(CMAKE_STRIP ${ZINTRA_MINGW_TARGET}-strip)
set(CMAKE_DLLTOOL llvm-dlltool)

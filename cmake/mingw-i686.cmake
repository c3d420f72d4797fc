# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# Cross build of zintra.dll for 32-bit Windows with Debian's mingw-w64 (cmake/mingw.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZINTRA_DLLTOOL_MACHINE i386)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

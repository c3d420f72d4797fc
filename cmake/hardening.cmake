# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# What the builds that users install are hardened with, as Debian's build flags harden its
# own packages: a strong stack protector, checked string and memory functions (which need
# the optimiser), full RELRO with every symbol bound at load, and position-independent
# executables. Debug and sanitizer builds go without, where the checks would warn at -O0 or
# stand in the sanitizers' way; so does the Windows build, whose stack protector needs a
# runtime DLL that zintra.dll does without. ZINTRA_HARDENED tells the tests which it is.
set(ZINTRA_HARDENED OFF)
if(WIN32 OR CMAKE_BUILD_TYPE STREQUAL "Debug" OR
   "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize")
    return()
endif()
set(ZINTRA_HARDENED ON)

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong)
# Debian's build flags (debian/rules, through dh) name it already.
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)

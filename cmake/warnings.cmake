# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# The compiler warnings of the project's own code. ZINTRA_WERROR makes them errors: the
# developers' presets turn it on, so that no warning lands; a build with other flags or
# another compiler (the package build with Debian's flags, the fuzz build with clang) keeps
# it off, so that a warning new to that compiler does not stop it.
option(ZINTRA_WERROR "Fail the build on a compiler warning in the project's own code" OFF)

# The flags; a command that compiles outside a target (tests/windows) names them itself.
set(ZINTRA_WARNING_FLAGS -Wall -Wextra)
if(ZINTRA_WERROR)
    list(APPEND ZINTRA_WARNING_FLAGS -Werror)
endif()

# They are the options of an interface library that every target of the project links: the
# ones defined after this file is included, in every folder, through link_libraries. A
# target's own -Wno-... still wins, as a specific warning option does over -Wall and -Wextra
# wherever it stands. Only the build links it: the installed CMake package never names it.
add_library(zintra_warnings INTERFACE)
target_compile_options(zintra_warnings INTERFACE ${ZINTRA_WARNING_FLAGS})
link_libraries($<BUILD_INTERFACE:zintra_warnings>)

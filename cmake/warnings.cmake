# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# The compiler warnings of the project's own code. ZINTRA_WERROR makes them errors: the
# developers' presets turn it on, so that no warning lands; a build with other flags or
# another compiler (the package build with Debian's flags, the fuzz build with clang) keeps
# it off, so that a warning new to that compiler does not stop it.
option(ZINTRA_WERROR "Fail the build on a compiler warning in the project's own code" OFF)

set(ZINTRA_WARNING_FLAGS -Wall -Wextra)
if(ZINTRA_WERROR)
    list(APPEND ZINTRA_WARNING_FLAGS -Werror)
endif()

# Gives the warning flags to every target that compiles code in `directory` and the folders
# added below it. Called once, after the last add_subdirectory, so no target is left out;
# the flags go first, so that a target's own -Wno-... still overrides them.
function(zintra_warn_in_targets_of directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        # Custom targets and interface libraries compile nothing of their own.
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(UTILITY|INTERFACE_LIBRARY)$")
            target_compile_options(${target} BEFORE PRIVATE ${ZINTRA_WARNING_FLAGS})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        zintra_warn_in_targets_of(${subdirectory})
    endforeach()
endfunction()

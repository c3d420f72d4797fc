# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# Checks that the version macros of the header HEADER name VERSION, the project's version:
# cmake -DHEADER=zintra.h -DVERSION=1.0.0.3 -P check_header_version.cmake
file(READ ${HEADER} header)
foreach(part MAJOR MINOR PATCH BUILD)
    if(NOT header MATCHES "#define ZINTRA_VERSION_${part} ([0-9]+)\n")
        message(FATAL_ERROR "${HEADER} defines no ZINTRA_VERSION_${part}")
    endif()
    list(APPEND numbers ${CMAKE_MATCH_1})
endforeach()
list(JOIN numbers . from_numbers)
if(NOT header MATCHES "#define ZINTRA_VERSION_STRING \"([^\"]*)\"\n")
    message(FATAL_ERROR "${HEADER} defines no ZINTRA_VERSION_STRING")
endif()
set(string ${CMAKE_MATCH_1})
if(NOT from_numbers STREQUAL VERSION OR NOT string STREQUAL VERSION)
    message(FATAL_ERROR "${HEADER} names version ${from_numbers} (numbers) and \"${string}\" "
        "(ZINTRA_VERSION_STRING); the build is version ${VERSION}")
endif()
message(STATUS "${HEADER} names version ${VERSION}")

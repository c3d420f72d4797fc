# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# What `cmake --install` lays out: the header, the library, zintra-send, a pkg-config file,
# a CMake package (find_package(zintra) gives zintra::zintra) and, on Linux, the manual
# pages. Each Windows build adds an MSVC-style import library, the documents and examples for
# Windows users, and the release archives (cmake/windows-archive.cmake). The Debian packages
# are made by debian/rules from the same install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Components: "runtime" is what a program needs to run, "development" what it needs to be
# built, "tools" is zintra-send.
install(TARGETS zintra EXPORT zintra-targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/zintra.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(ZINTRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zintra)
install(EXPORT zintra-targets NAMESPACE zintra:: DESTINATION ${ZINTRA_CMAKE_DIR}
    COMPONENT development)
configure_package_config_file(cmake/zintra-config.cmake.in zintra-config.cmake
    INSTALL_DESTINATION ${ZINTRA_CMAKE_DIR})
write_basic_package_version_file(zintra-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zintra-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zintra-config-version.cmake
        DESTINATION ${ZINTRA_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so the tree can be moved; the
# system's own /usr, as packed, is named as it is.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZINTRA_PC_PREFIX /usr)
else()
    file(RELATIVE_PATH ZINTRA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" ZINTRA_PC_TO_PREFIX "${ZINTRA_PC_TO_PREFIX}")
    set(ZINTRA_PC_PREFIX "\${pcfiledir}/${ZINTRA_PC_TO_PREFIX}")
endif()
configure_file(cmake/zintra.pc.in zintra.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zintra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)

if(WIN32)
    # The import library under the name Microsoft's linker looks for. It is the one that the
    # build made from the module definition with the toolchain's CMAKE_DLLTOOL (LLVM's, which
    # marks its members SafeSEH-compatible, so 32-bit projects that link with /SAFESEH, the
    # default of Visual Studio's 32-bit ones, accept it; binutils' does not), and serves
    # mingw as libzintra.dll.a.
    add_custom_command(OUTPUT zintra.lib
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:zintra> zintra.lib
        DEPENDS zintra VERBATIM)
    add_custom_target(zintra_msvc_import_library ALL DEPENDS zintra.lib)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zintra.lib DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT development)
    include(cmake/windows-archive.cmake)
else()
    add_subdirectory(man)
endif()

# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# The Windows release archives of this build. NAME.zip (zintra-VERSION-win32, or -win64 for
# a 64-bit build) unpacks into one folder NAME holding what `cmake --install` lays out:
# bin/, include/, lib/, the README.txt for Windows users, LICENSE.txt and the tree's
# examples. NAME-debug.zip holds LICENSE.txt and the debug files of the shipped binaries,
# which name them in their .gnu_debuglink sections. The target zintra_windows_archives
# writes both into archives/ (scripts/package builds it); scripts/windows_archive.py packs
# them the same way every time.
# For README.txt: the platform as csc and the command prompts name it, as a Visual Studio
# project names it, the mingw-w64 compiler, and the libgcc DLL that its g++ links by
# default (exceptions by DWARF unwinding on i686, SEH on x86_64).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZINTRA_WINDOWS_BITS 64)
    set(ZINTRA_WINDOWS_PLATFORM x64)
    set(ZINTRA_WINDOWS_VS_PLATFORM x64)
    set(ZINTRA_WINDOWS_MINGW x86_64)
    set(ZINTRA_WINDOWS_LIBGCC_DLL libgcc_s_seh-1.dll)
else()
    set(ZINTRA_WINDOWS_BITS 32)
    set(ZINTRA_WINDOWS_PLATFORM x86)
    set(ZINTRA_WINDOWS_VS_PLATFORM Win32)
    set(ZINTRA_WINDOWS_MINGW i686)
    set(ZINTRA_WINDOWS_LIBGCC_DLL libgcc_s_dw2-1.dll)
endif()
set(ZINTRA_WINDOWS_ARCHIVE zintra-${PROJECT_VERSION}-win${ZINTRA_WINDOWS_BITS})

configure_file(packaging/windows/README.txt.in README.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION . COMPONENT documentation)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT documentation)
install(DIRECTORY examples/ DESTINATION examples COMPONENT documentation)
install(FILES $<TARGET_FILE:zintra>.debug $<TARGET_FILE:zintra-send>.debug
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug EXCLUDE_FROM_ALL)
# The debug files are built from the same sources, under the same licence.
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT debug EXCLUDE_FROM_ALL)

find_program(ZINTRA_PYTHON python3 REQUIRED)
set(stage ${CMAKE_CURRENT_BINARY_DIR}/archives/stage)
set(archive ${CMAKE_CURRENT_BINARY_DIR}/archives/${ZINTRA_WINDOWS_ARCHIVE})
add_custom_target(zintra_windows_archives
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${archive}.zip ${archive}-debug.zip
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
            --prefix ${stage}/${ZINTRA_WINDOWS_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component debug
            --prefix ${stage}/${ZINTRA_WINDOWS_ARCHIVE}-debug
    COMMAND ${ZINTRA_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/windows_archive.py
            ${stage}/${ZINTRA_WINDOWS_ARCHIVE} ${archive}.zip
    COMMAND ${ZINTRA_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/windows_archive.py
            ${stage}/${ZINTRA_WINDOWS_ARCHIVE}-debug ${archive}-debug.zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    VERBATIM)
add_dependencies(zintra_windows_archives zintra zintra-send zintra_msvc_import_library)

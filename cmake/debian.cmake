# Debian packages of the Linux build, made by `cpack -G DEB` in a build configured for /usr
# (the "package" preset, which scripts/package uses). One package for each install
# component: libzintra1 holds the library, libzintra-dev what a program is built with, and
# zintra-send the command.
set(ZINTRA_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

# Every package carries the copyright file and the changelog in its own doc folder. They
# are packed, but a plain `cmake --install` leaves them out: they speak of the packages.
find_program(ZINTRA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT debian/changelog.gz
    COMMAND ${ZINTRA_GZIP} -9n -c ${ZINTRA_DEBIAN_DIR}/changelog > debian/changelog.gz
    DEPENDS ${ZINTRA_DEBIAN_DIR}/changelog VERBATIM)
add_custom_target(zintra_debian_changelog ALL DEPENDS debian/changelog.gz)
set(ZINTRA_COMPONENTS runtime development tools)
set(ZINTRA_PACKAGES libzintra1 libzintra-dev zintra-send)
foreach(component package IN ZIP_LISTS ZINTRA_COMPONENTS ZINTRA_PACKAGES)
    install(FILES ${ZINTRA_DEBIAN_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR Zintra)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zintra developers <dev@zintra.invalid>")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description starts with its own synopsis line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZINTRA_COMPONENTS})
# The packages of one build go together: each depends on this very libzintra1.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

# Dependencies on the system's libraries come from the binaries (dpkg-shlibdeps). The
# library of this build is found in the build folder; the dependency on its package is
# the one above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzintra1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "library that sends one e-mail message with one call
Zintra sends one e-mail message to one recipient through an SMTP server
with a single C call, send_email(). It speaks plain SMTP (HELO, port 25,
no authentication, no encryption), builds a MIME multipart message with
base64 parts when files are attached, and traces every step to standard
output and to the file zintra.txt.
.
This package holds the shared library.")
# Programs built against this library depend on the version whose symbols they use. (Only
# a package that holds a library with a SONAME gets a shlibs file.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${ZINTRA_DEBIAN_DIR}/libzintra1/symbols ${ZINTRA_DEBIAN_DIR}/libzintra1/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzintra-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "library that sends one e-mail message with one call (development files)
Zintra sends one e-mail message to one recipient through an SMTP server
with a single C call, send_email().
.
This package holds what a program is built with: the header zintra.h,
the link to the library, the pkg-config file zintra.pc, the CMake package
(find_package(zintra) gives zintra::zintra) and the manual page
send_email(3).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zintra-send)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION mail)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "send one e-mail message from the command line
zintra-send sends one e-mail message to one recipient through an SMTP
server on port 25, with a subject, a text, a file that follows the text
and attachments, each given by an option. It prints every step of the
SMTP dialogue and, last, the result code, which is also its exit status.")

# Checked when cpack runs: the packages' files belong under /usr, with the library in the
# multiarch folder, which only a build configured for /usr lays out.
set(CPACK_ZINTRA_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian-cpack.cmake)
include(CPack)

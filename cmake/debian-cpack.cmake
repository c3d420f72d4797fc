# Read by cpack before it packs: Debian packages only come from a build configured for /usr.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_ZINTRA_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "Debian packages are made from a build configured for /usr, not "
        "'${CPACK_ZINTRA_INSTALL_PREFIX}': run scripts/package, or cmake --preset package and "
        "cmake --build --preset package, then cpack in build/package.")
endif()

# Cross build of zintra.dll for 32-bit Windows with Debian's mingw-w64. The win32 thread
# model needs no threads library, whose Vista-era imports would keep the DLL off Windows XP.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The binary tools for this target: objcopy and strip move the debug sections out of what
# ships; LLVM's dlltool, for the machine named here, makes the import libraries for
# Microsoft's linker (cmake/install.cmake says why not binutils' dlltool).
set(CMAKE_OBJCOPY i686-w64-mingw32-objcopy)
set(CMAKE_STRIP i686-w64-mingw32-strip)
set(CMAKE_DLLTOOL llvm-dlltool)
set(ZINTRA_DLLTOOL_MACHINE i386)

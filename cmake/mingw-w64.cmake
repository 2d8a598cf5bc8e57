# Toolchain for the Windows x64 cross build with Debian's mingw-w64.
# The -posix compilers give std::thread; everything links statically so
# Vorlek.exe and the test executables need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORLEK_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORLEK_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLEK_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLEK_TRIPLE}-windres)
set(CMAKE_AR ${VORLEK_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VORLEK_TRIPLE}-ranlib CACHE FILEPATH "")

# The cross-built dependencies (scripts/setup) come first, then the toolchain's own files.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLEK_TRIPLE})
if(DEFINED ENV{VORLEK_DEPS} AND NOT "$ENV{VORLEK_DEPS}" STREQUAL "")
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{VORLEK_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Prefer static archives over import libraries (libz.a, not libz.dll.a).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

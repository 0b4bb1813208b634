# Shared part of the mingw-w64 toolchains (the posix thread model: GCC's win32 model has no
# std::thread). The including file sets POSTERN_WINDOWS_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
#
# POSTERN_WINDOWS_DEPS names the prefix that scripts/windows-deps fills with the third-party
# libraries; it is searched after the compiler's own sysroot, and nothing on the host is.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${POSTERN_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${POSTERN_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${POSTERN_WINDOWS_TRIPLE}-windres)
set(CMAKE_AR ${POSTERN_WINDOWS_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${POSTERN_WINDOWS_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${POSTERN_WINDOWS_TRIPLE})
if(POSTERN_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${POSTERN_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POSTERN_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static throughout: the programs need no DLL beside them, neither the compiler's runtime nor a
# library's. CMake's Windows platform files would otherwise prefer import libraries.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

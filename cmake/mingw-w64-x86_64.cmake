# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 GCC (posix threads).
# Used by scripts/build-windows; the libraries that Debian has no MinGW package
# for come from UPD_WIN_DEPS_PREFIX (built by scripts/install-windows-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(UPD_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${UPD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UPD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${UPD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${UPD_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${UPD_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${UPD_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and our own prefix; programs
# (perl, ninja, the compilers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${UPD_MINGW_TRIPLE})
# The window's static Qt, cross-built by scripts/install-windows-deps --qt; its host
# tools (moc, rcc, qmlcachegen, ...) are in QT_HOST_PATH.
if(UPD_WIN_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${UPD_WIN_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${UPD_WIN_QT_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C and C++ runtimes and winpthreads linked in, so
# the program imports only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine, in the project's own prefix (scripts/windows/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPD_WIN_DEPS_PREFIX UPD_WIN_QT_PREFIX QT_HOST_PATH)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the "-posix"
# compilers, whose libstdc++ has std::thread on winpthreads). scripts/build-windows
# passes the prefixes of the dependencies it built in LATERYN_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LATERYN_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${LATERYN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LATERYN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${LATERYN_MINGW_HOST}-windres)
set(CMAKE_AR ${LATERYN_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LATERYN_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects read this file again: hand them the dependency list too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LATERYN_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${LATERYN_MINGW_HOST} ${LATERYN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

# One .exe that needs no DLLs beside it: the compiler's runtime (libgcc,
# libstdc++, winpthreads) is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine on the build machine, quietly, in the wine
# folder that scripts/setup-windows prepared (WINEPREFIX when configuring).
find_program(LATERYN_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(LATERYN_WINE)
  set(wine_environment WINEDEBUG=-all)
  if(DEFINED ENV{WINEPREFIX})
    list(APPEND wine_environment WINEPREFIX=$ENV{WINEPREFIX})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${wine_environment} ${LATERYN_WINE})
endif()

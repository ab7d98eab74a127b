# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DNW_WIN_PREFIXES="<dep prefix>;<dep prefix>..."
# The posix thread model gives std::thread and std::mutex; -static makes every program one .exe
# with no MinGW DLLs beside it. Libraries come only from the MinGW sysroot and the prefixes in
# NW_WIN_PREFIXES (scripts/build-windows builds them), never from the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NW_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${NW_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${NW_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# try_compile projects read this file again; hand them the prefixes too.
set(NW_WIN_PREFIXES "${NW_WIN_PREFIXES}" CACHE STRING "Prefixes of the libraries built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NW_WIN_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${NW_MINGW_TRIPLE} ${NW_WIN_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static OpenSSL (scripts/build-windows); FindOpenSSL then adds ws2_32 and crypt32.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Tests and tools built here run under Wine. Debian puts no wine64 on PATH; `wine` picks the
# 64-bit loader for a 64-bit .exe.
find_program(NW_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NW_WINE})
endif()

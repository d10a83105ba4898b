# Cross-compiling for 64-bit Windows with mingw-w64 on Debian.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QVL_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: GCC 12's win32 variant has no std::thread.
set(CMAKE_C_COMPILER ${QVL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QVL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QVL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: without it every exe needs libstdc++, libgcc and
# libwinpthread DLLs beside it and fails to start under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows 7 APIs and later; wide ones throughout.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# CTest runs every test executable through Wine.
find_program(QVL_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QVL_WINE})

# Windows only keeps the stack 16-byte aligned and GCC does not realign it
# for 32-byte AVX spills (GCC bug 54412): let the assembler make every
# aligned vector move an unaligned one, so AVX2 code cannot fault or misread.
add_compile_options(-Wa,-muse-unaligned-vector-move)

# Cross-build for Windows x86-64 with Debian's MinGW-w64 compilers of the
# posix thread model (std::thread and std::mutex over winpthreads).
#   cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEB_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEB_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEB_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZEB_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEB_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${ZEB_MINGW_PREFIX}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${ZEB_MINGW_PREFIX}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ZEB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 and later (restricted library search), without the rarely used
# parts of <windows.h>. The printf family is MinGW's C99 one: the system
# runtime's lacks %zu and %lld, which the log lines use.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                        __USE_MINGW_ANSI_STDIO=1)

# The runtime libraries go into each binary: the DLL and the test programs
# then run on a plain Windows (and under Wine) without MinGW's DLLs beside
# them. -static rather than -Wl,-Bstatic -lwinpthread alone: the driver puts
# its own -lpthread after libstdc++ and in dynamic mode, which would import
# libwinpthread-1.dll again. The system libraries stay imports (their .a
# files are import libraries).
set(_zeb_static_runtime "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_zeb_static_runtime}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_zeb_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_zeb_static_runtime}")

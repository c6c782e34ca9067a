# clang in MSVC mode for Windows x86-64, with lld-link. No MSVC libraries
# exist here: programs are freestanding (the MSVC-layout host's stand-in
# standard headers), CMake's checks build static libraries only, and no
# default library is linked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar)
set(CMAKE_MT llvm-mt)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

get_filename_component(_zeb_shim "${CMAKE_CURRENT_LIST_DIR}/../msvc_host/shim" ABSOLUTE)
set(CMAKE_CXX_FLAGS_INIT
    "-ffreestanding -fno-exceptions -fno-rtti -nostdlibinc -isystem ${_zeb_shim} -mstack-probe-size=1048576")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib -Xlinker /manifest:no")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

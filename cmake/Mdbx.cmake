# The storage engine: the amalgamated libmdbx source tree that scripts/setup
# obtains (ZEBSDK_MDBX_SOURCE_DIR), built here as a static library with its
# default visibility, or an installed libmdbx (ZEBSDK_MDBX_INSTALLED).
# Provides the target zeb::mdbx and, from a source tree, zeb_mdbx_chk.
#
# With no variable given, the build uses the tree scripts/setup put in its
# cache folder (it prints that folder itself, so the two never disagree), so a
# plain `cmake -S . -B build` works after scripts/setup.
set(_zeb_mdbx_default "$ENV{ZEBSDK_MDBX_SOURCE_DIR}")
if(NOT _zeb_mdbx_default AND NOT DEFINED CACHE{ZEBSDK_MDBX_SOURCE_DIR} AND NOT ZEBSDK_MDBX_INSTALLED)
  find_program(ZEBSDK_BASH bash)
  mark_as_advanced(ZEBSDK_BASH)
  if(ZEBSDK_BASH AND EXISTS "${PROJECT_SOURCE_DIR}/scripts/setup")
    execute_process(COMMAND "${ZEBSDK_BASH}" "${PROJECT_SOURCE_DIR}/scripts/setup" --print-mdbx-dir
                    OUTPUT_VARIABLE _zeb_mdbx_default OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(ZEBSDK_MDBX_SOURCE_DIR "${_zeb_mdbx_default}" CACHE PATH
    "libmdbx source tree holding mdbx.c and mdbx.h (0.11 or 0.12); default: where scripts/setup puts it")
unset(_zeb_mdbx_default)
option(ZEBSDK_MDBX_INSTALLED "Use an installed libmdbx instead of a source tree" OFF)

if(ZEBSDK_MDBX_INSTALLED)
  find_path(ZEBSDK_MDBX_INCLUDE_DIR mdbx.h REQUIRED)
  find_library(ZEBSDK_MDBX_LIBRARY NAMES mdbx REQUIRED)
  add_library(zeb::mdbx UNKNOWN IMPORTED)
  set_target_properties(zeb::mdbx PROPERTIES IMPORTED_LOCATION "${ZEBSDK_MDBX_LIBRARY}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${ZEBSDK_MDBX_INCLUDE_DIR}")
  return()
endif()

if(NOT EXISTS "${ZEBSDK_MDBX_SOURCE_DIR}/mdbx.c")
  message(FATAL_ERROR "No libmdbx source at ZEBSDK_MDBX_SOURCE_DIR='${ZEBSDK_MDBX_SOURCE_DIR}'. "
                      "Run scripts/setup, or point the variable at a libmdbx source tree.")
endif()

find_package(Threads REQUIRED)
add_library(zeb_mdbx STATIC "${ZEBSDK_MDBX_SOURCE_DIR}/mdbx.c")
target_include_directories(zeb_mdbx SYSTEM PUBLIC "${ZEBSDK_MDBX_SOURCE_DIR}")
# Always the engine's release mode: its debug mode is slow and, under ASan,
# its built-in sanitizer defaults turn on verbose runtime logging.
target_compile_definitions(zeb_mdbx PRIVATE MDBX_BUILD_SHARED_LIBRARY=0 "MDBX_BUILD_FLAGS=\"\"" NDEBUG MDBX_DEBUG=0)
set_target_properties(zeb_mdbx PROPERTIES C_STANDARD 11 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
target_compile_options(zeb_mdbx PRIVATE -w)
# Hardened with the library it goes into (cmake/Hardening.cmake); the
# standalone Windows test project does not include that.
if(COMMAND zebsdk_harden)
  zebsdk_harden(zeb_mdbx)
endif()
target_link_libraries(zeb_mdbx PUBLIC Threads::Threads)
if(WIN32)
  # The engine maps its files through the native section calls of ntdll and
  # reads the boot id and security settings through advapi32.
  target_link_libraries(zeb_mdbx PUBLIC ntdll advapi32)
  # The engine marks its API for export; the SDK's .def file alone decides
  # what the DLL exports (only the version and build records of the engine).
  target_compile_definitions(zeb_mdbx PUBLIC __dll_export=)
else()
  target_link_libraries(zeb_mdbx PUBLIC ${CMAKE_DL_LIBS})
endif()
add_library(zeb::mdbx ALIAS zeb_mdbx)

if(EXISTS "${ZEBSDK_MDBX_SOURCE_DIR}/mdbx_chk.c")
  add_executable(zeb_mdbx_chk "${ZEBSDK_MDBX_SOURCE_DIR}/mdbx_chk.c")
  target_compile_definitions(zeb_mdbx_chk PRIVATE MDBX_BUILD_SHARED_LIBRARY=0 "MDBX_BUILD_FLAGS=\"\"")
  set_target_properties(zeb_mdbx_chk PROPERTIES C_STANDARD 11 C_EXTENSIONS ON OUTPUT_NAME mdbx_chk)
  target_compile_options(zeb_mdbx_chk PRIVATE -w)
  target_link_libraries(zeb_mdbx_chk PRIVATE zeb_mdbx)
endif()

# Install rules and the packages a host finds the SDK with:
#   <prefix>/include/zebsdk/            public headers (umbrella zebsdk.h, client layer, loader)
#   <libdir>/libzebsdk.so.*             the library (SONAME libzebsdk.so.<major>)
#   <libdir>/libzebsdk.so               the development link
#   <bindir>/zebcfg                     the command-line host, when built
#   <libdir>/cmake/zebsdk/              find_package(zebsdk CONFIG): zebsdk::zebsdk, zebsdk::headers
#   <libdir>/pkgconfig/zebsdk.pc        pkg-config --cflags --libs zebsdk
#   <prefix>/share/doc/zebsdk/          this project's licence and the engine's
# On Windows (the SDK kit) the package is written by hand
# (zebsdkConfigWindows.cmake.in), lib/ also holds zebsdk.lib for MSVC, the
# licences (with the MinGW runtime's) are in licenses/, README.md is at the
# top, and there is no .pc file.
# On Debian and its derivatives <libdir> is the multiarch folder
# (lib/x86_64-linux-gnu), for every prefix (InstallDirs.cmake).
#
# Install components, which the Debian packages follow (Packaging.cmake):
#   runtime  the library                       -> libzebsdk0
#   dev      headers, .so link, CMake, .pc     -> libzebsdk-dev
#   tool     zebcfg, and whatever tools/ installs -> zebcfg
#   doc      share/doc/zebsdk (prefix installs; each package carries its own
#            copyright file instead)
#
# Relocation: zebcfg finds the library through a RUNPATH relative to itself
# and the CMake package finds the prefix from its own location, so a copied
# prefix keeps working. The .pc file names the prefix it was installed to
# (canonical paths, written at install time); for a copied prefix use
# `pkg-config --define-variable=prefix=NEW`.
# (The folders themselves: InstallDirs.cmake.)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEBSDK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/zebsdk" CACHE STRING
    "Where the CMake package of the SDK is installed, relative to the prefix")

# The client layer is C++17: say so to every consumer of the library.
target_compile_features(zebsdk INTERFACE cxx_std_17)

# For hosts that load the module at run time (zebsdk/loader.h): the headers
# and the system's loader library, without linking libzebsdk.
add_library(zebsdk_headers INTERFACE)
target_include_directories(zebsdk_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(zebsdk_headers INTERFACE cxx_std_17)
target_link_libraries(zebsdk_headers INTERFACE ${CMAKE_DL_LIBS})
set_target_properties(zebsdk_headers PROPERTIES EXPORT_NAME headers)
add_library(zebsdk::headers ALIAS zebsdk_headers)
if(NOT TARGET zebsdk::zebsdk)
  add_library(zebsdk::zebsdk ALIAS zebsdk)
endif()

install(TARGETS zebsdk EXPORT zebsdkTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS zebsdk_headers EXPORT zebsdkTargets COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zebsdk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev FILES_MATCHING PATTERN "*.h")

if(TARGET zebcfg)
  # $ORIGIN/../<libdir>: the installed zebcfg loads the library of its own
  # prefix, wherever that prefix is (or is copied to).
  file(RELATIVE_PATH _zeb_bin_to_lib "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_LIBDIR}")
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set_target_properties(zebcfg PROPERTIES INSTALL_RPATH "$ORIGIN/${_zeb_bin_to_lib}")
  endif()
  unset(_zeb_bin_to_lib)
  install(TARGETS zebcfg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

if(WIN32)
  # The Windows kit serves MSVC- and MinGW-built hosts from one DLL, so its
  # package chooses the import library by the consuming compiler, which an
  # exported target (one import library) cannot. zebsdk.lib, the MSVC one, is
  # made from the .def file by LLVM's dlltool (lld-link /def makes the same).
  find_program(ZEBSDK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  if(ZEBSDK_LLVM_DLLTOOL)
    set(_zeb_msvc_lib ${PROJECT_BINARY_DIR}/src/zebsdk.lib)
    add_custom_command(OUTPUT ${_zeb_msvc_lib}
                       COMMAND ${ZEBSDK_LLVM_DLLTOOL} -m i386:x86-64 -d ${PROJECT_SOURCE_DIR}/src/zebsdk.def -D zebsdk.dll
                               -l ${_zeb_msvc_lib}
                       DEPENDS ${PROJECT_SOURCE_DIR}/src/zebsdk.def
                       COMMENT "MSVC import library zebsdk.lib")
    add_custom_target(zebsdk_msvc_implib ALL DEPENDS ${_zeb_msvc_lib})
    install(FILES ${_zeb_msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
    unset(_zeb_msvc_lib)
  else()
    message(WARNING "zebsdk: llvm-dlltool not found, the install has no MSVC import library (zebsdk.lib)")
  endif()
  set(ZEBSDK_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(ZEBSDK_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zebsdkConfigWindows.cmake.in
                                ${PROJECT_BINARY_DIR}/zebsdkConfig.cmake
                                INSTALL_DESTINATION ${ZEBSDK_INSTALL_CMAKEDIR})
else()
  install(EXPORT zebsdkTargets NAMESPACE zebsdk:: DESTINATION ${ZEBSDK_INSTALL_CMAKEDIR} COMPONENT dev)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zebsdkConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/zebsdkConfig.cmake
                                INSTALL_DESTINATION ${ZEBSDK_INSTALL_CMAKEDIR})
endif()
# The SONAME changes with the major version only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zebsdkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zebsdkConfig.cmake ${PROJECT_BINARY_DIR}/zebsdkConfigVersion.cmake
        DESTINATION ${ZEBSDK_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: written when installing, with the prefix being installed to
# (DESTDIR, as CPack uses it, stays out of the paths).
set(ZEBSDK_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/zebsdk.pc.in)
# Not in the Windows kit: it is unpacked anywhere, and a .pc file would name
# the folder of the machine that built it.
if(NOT WIN32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake.in ${PROJECT_BINARY_DIR}/InstallPkgConfig.cmake @ONLY)
  install(SCRIPT ${PROJECT_BINARY_DIR}/InstallPkgConfig.cmake COMPONENT dev)
endif()

# Licences: ours, and the engine's, whose licence asks that binary
# distributions reproduce its copyright statements and notices (it is linked
# into the library): share/doc/zebsdk/LICENSE.libmdbx holds them and the
# licence text, taken from the engine source the build uses. An installed
# engine (ZEBSDK_MDBX_INSTALLED) ships its own.
set(ZEBSDK_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
set(ZEBSDK_MDBX_LICENSE_FILE "")
set(ZEBSDK_MDBX_NOTICES "")
set(ZEBSDK_MDBX_VERSION_TEXT "libmdbx")
if(NOT ZEBSDK_MDBX_INSTALLED AND EXISTS "${ZEBSDK_MDBX_SOURCE_DIR}/LICENSE")
  set(ZEBSDK_MDBX_LICENSE_FILE "${ZEBSDK_MDBX_SOURCE_DIR}/LICENSE")
  if(EXISTS "${ZEBSDK_MDBX_SOURCE_DIR}/VERSION.txt")
    file(STRINGS "${ZEBSDK_MDBX_SOURCE_DIR}/VERSION.txt" _zeb_v LIMIT_COUNT 1)
    set(ZEBSDK_MDBX_VERSION_TEXT "libmdbx ${_zeb_v}")
  endif()
  # The statements and notices: the copyright section of the engine's header
  # comment, without its documentation markup.
  file(READ "${ZEBSDK_MDBX_SOURCE_DIR}/mdbx.h" _zeb_h)
  string(FIND "${_zeb_h}" "\\section copyright" _zeb_from)
  if(_zeb_from GREATER -1)
    string(SUBSTRING "${_zeb_h}" ${_zeb_from} -1 _zeb_h)
    string(FIND "${_zeb_h}" "\n****" _zeb_to)
    string(SUBSTRING "${_zeb_h}" 0 ${_zeb_to} _zeb_h)
    string(FIND "${_zeb_h}" "\n" _zeb_eol)
    math(EXPR _zeb_eol "${_zeb_eol} + 1")
    string(SUBSTRING "${_zeb_h}" ${_zeb_eol} -1 _zeb_h)
    string(STRIP "${_zeb_h}" _zeb_h)
    string(REGEX REPLACE "\\\\(authors|copyright) " "" _zeb_h "${_zeb_h}")
    set(ZEBSDK_MDBX_NOTICES "${_zeb_h}")
  endif()
  file(READ "${ZEBSDK_MDBX_LICENSE_FILE}" _zeb_oldap)
  file(WRITE "${PROJECT_BINARY_DIR}/LICENSE.libmdbx"
       "The libmdbx storage engine (${ZEBSDK_MDBX_VERSION_TEXT}) is linked statically into the binaries built here.\n"
       "Its copyright statements and notices:\n\n${ZEBSDK_MDBX_NOTICES}\n\n"
       "Its licence:\n\n${_zeb_oldap}")
  unset(_zeb_h)
  unset(_zeb_oldap)
endif()
set(ZEBSDK_INSTALL_LICENSEDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zebsdk)
if(WIN32)
  # A Windows kit keeps its notices at the top, where people look for them.
  set(ZEBSDK_INSTALL_LICENSEDIR licenses)
endif()
install(FILES ${ZEBSDK_LICENSE_FILE} DESTINATION ${ZEBSDK_INSTALL_LICENSEDIR} COMPONENT doc)
if(ZEBSDK_MDBX_LICENSE_FILE)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.libmdbx DESTINATION ${ZEBSDK_INSTALL_LICENSEDIR} COMPONENT doc)
endif()
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/windows-kit-README.md DESTINATION . RENAME README.md COMPONENT doc)
endif()
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # The MinGW-w64 runtime parts linked into the binaries (-static: libgcc,
  # libstdc++, winpthreads and the C runtime's static parts), and the
  # libraries zebcfg.exe is built with: their licences as the Debian
  # packages carry them.
  # Each entry: package=file name in the kit.
  set(_zeb_notices gcc-mingw-w64-base=LICENSE.gcc-runtime mingw-w64-common=LICENSE.mingw-w64-runtime)
  if(TARGET zebcfg)
    # zebcfg.exe carries the two header-only libraries it is built with.
    list(APPEND _zeb_notices nlohmann-json3-dev=LICENSE.nlohmann-json libcli11-dev=LICENSE.CLI11)
  endif()
  foreach(_zeb_pair ${_zeb_notices})
    string(REPLACE "=" ";" _zeb_pair "${_zeb_pair}")
    list(GET _zeb_pair 0 _zeb_pkg)
    list(GET _zeb_pair 1 _zeb_name)
    if(EXISTS /usr/share/doc/${_zeb_pkg}/copyright)
      install(FILES /usr/share/doc/${_zeb_pkg}/copyright DESTINATION ${ZEBSDK_INSTALL_LICENSEDIR} RENAME ${_zeb_name}
              COMPONENT doc)
    else()
      message(WARNING "zebsdk: /usr/share/doc/${_zeb_pkg}/copyright not found: the install lacks ${_zeb_name}")
    endif()
  endforeach()
  unset(_zeb_notices)
  unset(_zeb_pair)
  unset(_zeb_pkg)
  unset(_zeb_name)
endif()

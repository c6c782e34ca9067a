# `cpack -G DEB` (or `cmake --build <dir> --target package`): the Debian
# packages, split the way Debian splits a library, installed under /usr:
#   libzebsdk0     the shared library (runtime component)
#   libzebsdk-dev  headers, the .so link, the CMake package, the .pc file (dev)
#   zebcfg         the command-line host (tool)
# Each carries /usr/share/doc/<package>/copyright (this project's licence and
# the statically linked engine's) and a changelog.
set(CPACK_PACKAGE_NAME "zebsdk")
set(CPACK_PACKAGE_VENDOR "zebsdk developers")
set(CPACK_PACKAGE_CONTACT "zebsdk developers <zebsdk-dev@example.org>")
# Each package has a summary of its own (the first line of its description):
# CPack puts a package-wide summary before it unless that summary is CPack's
# default text, which is therefore set here.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")
# DESTDIR staging: the install rules see the real prefix (/usr), which the
# .pc file is written with.
set(CPACK_SET_DESTDIR ON)
# Release-style binaries: the build tree keeps the debug information.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
else()
  set(CPACK_GENERATOR "TGZ")
  find_program(ZEBSDK_DPKG_DEB dpkg-deb)
  if(ZEBSDK_DPKG_DEB)
    set(CPACK_GENERATOR "DEB")
  endif()
endif()

set(_zeb_packages runtime dev)
if(TARGET zebcfg)
  list(APPEND _zeb_packages tool)
endif()
set(CPACK_COMPONENTS_ALL ${_zeb_packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(_zeb_so_major "${PROJECT_VERSION_MAJOR}")
set(_zeb_lib_package "libzebsdk${_zeb_so_major}")
set(_zeb_exact "${_zeb_lib_package} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
# Dependencies from the binaries themselves (libc, libstdc++, libgcc); the
# library is found in the build tree while zebcfg's dependencies are worked
# out, and named explicitly below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src")
# The shlibs file: packages built against the library depend on this
# version or a later one of the same SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(_zeb_long_common
    "A shared library that the programs of an office suite load to share one durable
key/value configuration store, kept usable across crashes, damaged files and
concurrent processes (on the libmdbx engine, linked in).")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${_zeb_lib_package}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
# The dynamic linker's cache is refreshed through dpkg's ldconfig trigger
# (CPack also adds ldconfig calls to postinst and postrm of its own accord).
file(WRITE "${PROJECT_BINARY_DIR}/debian-control/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian-control/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "shared durable key/value configuration store (library)
${_zeb_long_common}
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "libzebsdk-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_zeb_exact}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "shared durable key/value configuration store (development files)
${_zeb_long_common}
.
This package holds the headers, the header-only C++17 client layer, the
CMake package (find_package(zebsdk)) and the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME "zebcfg")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${_zeb_exact}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line host of the zebsdk configuration store
${_zeb_long_common}
.
zebcfg reads, writes, lists, exports, imports and backs up the store of the
current user.")

# --- /usr/share/doc/<package>/: copyright and changelog ----------------------
# Installed only when a component is installed on its own (as CPack does),
# so a plain `cmake --install` gets share/doc/zebsdk/ only.
set(_zeb_docdir "${PROJECT_BINARY_DIR}/debian-doc")
file(MAKE_DIRECTORY "${_zeb_docdir}")

# One paragraph's text in the copyright format: every line indented, empty
# lines as " .".
function(_zeb_deb_text out text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}\n")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${ZEBSDK_LICENSE_FILE}" _zeb_mit)
string(REGEX REPLACE "^MIT License\n\n" "" _zeb_mit "${_zeb_mit}")
_zeb_deb_text(_zeb_mit_text "${_zeb_mit}")
set(_zeb_copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zebsdk

Files: *
Copyright: 2026 zebsdk developers
License: Expat
${_zeb_mit_text}")
if(ZEBSDK_MDBX_LICENSE_FILE)
  file(READ "${ZEBSDK_MDBX_LICENSE_FILE}" _zeb_oldap)
  _zeb_deb_text(_zeb_oldap_text "${_zeb_oldap}")
  _zeb_deb_text(_zeb_notices_text "${ZEBSDK_MDBX_NOTICES}")
  # The Copyright field: the statements' own lines.
  string(REGEX MATCHALL "[^\n]*Copyright[^\n]*" _zeb_stmts "${ZEBSDK_MDBX_NOTICES}")
  list(TRANSFORM _zeb_stmts REPLACE "^(Portions )?Copyright (\\(c\\) )?" "")
  list(JOIN _zeb_stmts "\n " _zeb_stmts)
  string(APPEND _zeb_copyright "
Files: libmdbx/*
Copyright: ${_zeb_stmts}
Comment: The libmdbx storage engine (${ZEBSDK_MDBX_VERSION_TEXT}) is linked statically into
 the binaries built here. Its copyright statements and notices:
 .
${_zeb_notices_text}License: OLDAP-2.8
${_zeb_oldap_text}")
endif()
file(WRITE "${_zeb_docdir}/copyright" "${_zeb_copyright}")

# A native package's changelog, compressed the way Debian tools do it.
# (SOURCE_DATE_EPOCH, when set, gives the date.)
string(TIMESTAMP _zeb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${_zeb_docdir}/changelog"
     "zebsdk (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${_zeb_date}\n")
find_program(ZEBSDK_GZIP gzip)
mark_as_advanced(ZEBSDK_GZIP)
if(ZEBSDK_GZIP)
  execute_process(COMMAND "${ZEBSDK_GZIP}" -9nf "${_zeb_docdir}/changelog")
endif()

foreach(_comp IN LISTS _zeb_packages)
  string(TOUPPER "${_comp}" _up)
  set(_pkg "${CPACK_DEBIAN_${_up}_PACKAGE_NAME}")
  install(FILES "${_zeb_docdir}/copyright" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg}
          COMPONENT ${_comp} EXCLUDE_FROM_ALL)
  if(EXISTS "${_zeb_docdir}/changelog.gz")
    install(FILES "${_zeb_docdir}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg}
            COMPONENT ${_comp} EXCLUDE_FROM_ALL)
  endif()
endforeach()

# Manual pages (zebcfg's) go in compressed.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianManPages.cmake")

include(CPack)

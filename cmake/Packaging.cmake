# `cpack -G DEB` (or `cmake --build <dir> --target package`): one Debian
# package with everything the install rules put in the prefix (Install.cmake),
# installed under /usr.
set(CPACK_PACKAGE_NAME "zebsdk")
set(CPACK_PACKAGE_VENDOR "zebsdk developers")
set(CPACK_PACKAGE_CONTACT "zebsdk developers <zebsdk-dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A shared library that the programs of an office suite load to share one durable key/value
configuration store, with its headers, a header-only C++17 client layer, its CMake and pkg-config
packages, and the zebcfg command-line host.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Dependencies from the binaries themselves (libc, libstdc++, libgcc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

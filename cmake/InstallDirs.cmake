# Install folders, fixed before any subfolder includes GNUInstallDirs: on
# Debian and its derivatives the library folder is the multiarch one
# (lib/x86_64-linux-gnu) for every prefix, so the packages and a prefix
# install look the same and zebcfg's RUNPATH fits both.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)

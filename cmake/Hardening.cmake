# Debian's hardening for what we ship (the SDK library, the engine built into
# it, zebcfg): the stack protector, _FORTIFY_SOURCE and -z relro -z now, as
# dpkg-buildflags gives them with every hardening feature on (its default
# leaves bindnow off). Only those flags are taken: the build type keeps its
# own optimisation and debug flags. PRIVATE to each target, so never part of
# the exported CMake target or the pkg-config file: a host builds with its
# own flags.
#
# Off for sanitizer builds (their runtimes replace the checked functions),
# for Windows, and where dpkg-buildflags is missing. _FORTIFY_SOURCE needs an
# optimising build: not in Debug.
option(ZEBSDK_HARDENING "Build the library and zebcfg with dpkg-buildflags' hardening flags" ON)

set(ZEBSDK_HARDENING_COMPILE "")
set(ZEBSDK_HARDENING_FORTIFY "")
set(ZEBSDK_HARDENING_LINK "")
find_program(ZEBSDK_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(ZEBSDK_DPKG_BUILDFLAGS)
if(ZEBSDK_HARDENING AND ZEBSDK_DPKG_BUILDFLAGS AND NOT WIN32 AND ZEBSDK_SANITIZE STREQUAL "")
  set(_zeb_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  if(_zeb_options STREQUAL "")
    set(_zeb_options "hardening=+all")
  endif()
  foreach(_zeb_kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${_zeb_options}"
                            ${ZEBSDK_DPKG_BUILDFLAGS} --get ${_zeb_kind}
                    OUTPUT_VARIABLE _zeb_flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    separate_arguments(_zeb_flags UNIX_COMMAND "${_zeb_flags}")
    foreach(_zeb_flag IN LISTS _zeb_flags)
      if(_zeb_flag MATCHES "^-[DU]_FORTIFY_SOURCE")
        list(APPEND ZEBSDK_HARDENING_FORTIFY ${_zeb_flag})
      elseif(_zeb_flag MATCHES "^-fstack-protector|^-fstack-clash-protection$|^-fcf-protection")
        list(APPEND ZEBSDK_HARDENING_COMPILE ${_zeb_flag})
      elseif(_zeb_flag MATCHES "^-Wl,-z,(relro|now)$")
        list(APPEND ZEBSDK_HARDENING_LINK ${_zeb_flag})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES ZEBSDK_HARDENING_COMPILE)
  list(REMOVE_DUPLICATES ZEBSDK_HARDENING_LINK)
  message(STATUS "zebsdk hardening: ${ZEBSDK_HARDENING_COMPILE} ${ZEBSDK_HARDENING_FORTIFY} ${ZEBSDK_HARDENING_LINK}")
  unset(_zeb_options)
  unset(_zeb_flags)
endif()

# zebsdk_harden(TARGET): the compile flags for its own sources; the link
# flags for a target that links (a shared library or a program).
function(zebsdk_harden target)
  get_target_property(_type ${target} TYPE)
  target_compile_options(${target} PRIVATE ${ZEBSDK_HARDENING_COMPILE})
  if(ZEBSDK_HARDENING_FORTIFY)
    target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${ZEBSDK_HARDENING_FORTIFY}>")
  endif()
  if(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE ${ZEBSDK_HARDENING_LINK})
  endif()
endfunction()

# Run by CPack after it has installed each package's files into its staging
# folder and before it packs them: Debian ships manual pages compressed
# (gzip -9n, no name or time in the header), so every share/man page is.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_page IN LISTS _files)
  if(_page MATCHES "/share/man/[^/]+/[^/]+$" AND NOT _page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${_page}")
    execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip of ${_page} failed")
    endif()
  endif()
endforeach()

# Fails when a page names a file or folder of the repository that is not
# there: every `quoted` text that starts with a top-level folder of the tree
# (src/, tests/, tools/, ...) and every relative Markdown link must exist.
# Patterns (*, <...>, {a,b}) and texts with a space are not paths and are
# skipped; a trailing ":line" or "()" is dropped before the test. The pages
# are the README, docs/*.md and the Markdown files of the other top-level
# folders (PAGES, relative to ROOT, names others).
#   cmake -DROOT=<repository> [-DPAGES="README.md;docs/maintaining.md"] -P CheckDocPaths.cmake
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=... [-DPAGES=...] -P CheckDocPaths.cmake")
endif()
if(NOT PAGES)
  file(GLOB_RECURSE PAGES RELATIVE "${ROOT}" "${ROOT}/docs/*.md" "${ROOT}/tests/*.md" "${ROOT}/tools/*.md"
       "${ROOT}/bench/*.md" "${ROOT}/examples/*.md" "${ROOT}/helper/*.md")
  list(APPEND PAGES README.md)
  # A page the repository needs: the maintainer's map.
  list(APPEND PAGES docs/maintaining.md)
  list(REMOVE_DUPLICATES PAGES)
endif()

set(_top "src|tests|tools|docs|include|scripts|cmake|bench|helper|examples")
set(_errors 0)
set(_checked 0)
foreach(_page IN LISTS PAGES)
  if(NOT EXISTS "${ROOT}/${_page}")
    message(SEND_ERROR "${_page}: no such page")
    math(EXPR _errors "${_errors} + 1")
    continue()
  endif()
  get_filename_component(_dir "${ROOT}/${_page}" DIRECTORY)
  file(READ "${ROOT}/${_page}" _text)
  # Code blocks hold commands and sample output, not references. Brackets
  # and semicolons would split the lists below wrongly: a link's "](" is
  # marked, the rest of them dropped.
  string(REGEX REPLACE "```[^`]*```" "" _text "${_text}")
  string(REPLACE ";" " " _text "${_text}")
  string(REPLACE "](" "@LINK@(" _text "${_text}")
  string(REGEX REPLACE "[][]" "" _text "${_text}")
  string(REGEX MATCHALL "`(${_top})/[^`]*`" _quoted "${_text}")
  foreach(_q IN LISTS _quoted)
    string(REGEX REPLACE "^`(.*)`$" "\\1" _path "${_q}")
    if(_path MATCHES "[*<>{} ]")
      continue()
    endif()
    string(REGEX REPLACE "(:[0-9-]+|\\(\\))$" "" _path "${_path}")
    math(EXPR _checked "${_checked} + 1")
    if(NOT EXISTS "${ROOT}/${_path}")
      message(SEND_ERROR "${_page}: `${_path}` does not exist")
      math(EXPR _errors "${_errors} + 1")
    endif()
  endforeach()
  string(REGEX MATCHALL "@LINK@\\([^)#: ]+[)#]" _links "${_text}")
  foreach(_l IN LISTS _links)
    string(REGEX REPLACE "^@LINK@\\(([^)#]+)[)#]$" "\\1" _path "${_l}")
    math(EXPR _checked "${_checked} + 1")
    if(NOT EXISTS "${_dir}/${_path}")
      message(SEND_ERROR "${_page}: link ${_path} does not exist")
      math(EXPR _errors "${_errors} + 1")
    endif()
  endforeach()
endforeach()

if(_checked EQUAL 0)
  message(FATAL_ERROR "no path checked in ${PAGES}")
endif()
if(_errors GREATER 0)
  message(FATAL_ERROR "${_errors} stale path(s) in ${PAGES}")
endif()
message(STATUS "${_checked} paths checked, none stale")

# zebsdk_layer_sources(VAR [APPEND] file...): a layer's source files, named
# relative to the sources.cmake that lists them, set (or with APPEND added)
# as absolute paths in VAR, so every build that compiles the SDK's sources
# (the library, the Windows test builds) reads the same lists.
include_guard(GLOBAL)

function(zebsdk_layer_sources var)
  set(files)
  set(names ${ARGN})
  if(names AND "${ARGV1}" STREQUAL "APPEND")
    list(REMOVE_AT names 0)
    set(files ${${var}})
  endif()
  foreach(name IN LISTS names)
    if(IS_ABSOLUTE "${name}")
      list(APPEND files "${name}")
    else()
      list(APPEND files "${CMAKE_CURRENT_LIST_DIR}/${name}")
    endif()
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

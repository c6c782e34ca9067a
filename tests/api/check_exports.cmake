# Fails unless the shared library's dynamic symbol table defines exactly the
# SDK's three functions and the engine's two version records as globals.
#   cmake -DLIB=<libzebsdk.so> -DNM=<nm> -P check_exports.cmake
cmake_minimum_required(VERSION 3.16)
set(expected createZEBHandlerCallback deleteZEBHandlerCallback regPerfFunc mdbx_version mdbx_build)

execute_process(COMMAND "${NM}" -D --defined-only "${LIB}"
                OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}: ${err}")
endif()

string(REPLACE "\n" ";" lines "${table}")
set(found "")
set(unexpected "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"; upper-case types (and weak ones,
  # v/w included) are visible to other modules, lower-case ones are local.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(type MATCHES "^[A-Zvw]$")
      if(name IN_LIST expected)
        list(APPEND found ${name})
      else()
        list(APPEND unexpected "${line}")
      endif()
    endif()
  endif()
endforeach()

set(missing "")
foreach(name IN LISTS expected)
  if(NOT name IN_LIST found)
    list(APPEND missing ${name})
  endif()
endforeach()
if(unexpected OR missing)
  string(REPLACE ";" "\n  " unexpected "${unexpected}")
  message(FATAL_ERROR "export table of ${LIB} is wrong\nunexpected:\n  ${unexpected}\nmissing: ${missing}")
endif()
message(STATUS "export table of ${LIB}: ${found}")

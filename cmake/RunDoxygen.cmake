# Builds the API reference and shows Doxygen's warnings when it fails:
#   cmake -DDOXYGEN=... -DDOXYFILE=... -DOUT=... -P RunDoxygen.cmake
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${DOXYGEN}" "${DOXYFILE}" RESULT_VARIABLE rc)
if(EXISTS "${OUT}/warnings.log")
  file(READ "${OUT}/warnings.log" warnings)
endif()
if(NOT rc EQUAL 0 OR NOT "${warnings}" STREQUAL "")
  message(FATAL_ERROR "doxygen failed (${rc}):\n${warnings}")
endif()
message(STATUS "API reference: ${OUT}/html/index.html")

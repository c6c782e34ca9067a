# Runs the layering check over a planted tree and passes only when the check
# ends as EXPECT says: "pass", or "fail" with output matching MATCH.
#   cmake -DCHECK=<CheckLayers.cmake> -DTREE=<tree> -DEXPECT=pass|fail [-DMATCH=<regex>] -P ExpectLayers.cmake
# TREE holds layers.txt and src/ (a tree without src/ is an empty scan).
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${TREE}/src -DLAYERS_FILE=${TREE}/layers.txt -P ${CHECK}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
set(_all "${_out}${_err}")
# The check's messages wrap at the terminal's width; match them unwrapped.
string(REGEX REPLACE "[\n ]+" " " _flat "${_all}")
if(EXPECT STREQUAL "pass")
  if(NOT _rc EQUAL 0 OR NOT _flat MATCHES "files scanned, no upward includes, no cycles")
    message(FATAL_ERROR "the check refused ${TREE} (exit ${_rc}):\n${_all}")
  endif()
elseif(_rc EQUAL 0)
  message(FATAL_ERROR "the check passed ${TREE}, which it must refuse:\n${_all}")
elseif(NOT _flat MATCHES "${MATCH}")
  message(FATAL_ERROR "the check refused ${TREE} without '${MATCH}':\n${_all}")
endif()
message(STATUS "${TREE}: ${EXPECT} as expected")

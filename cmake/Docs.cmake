# The API reference: `cmake --build BUILD --target docs` writes
# BUILD/docs/html/index.html from the public headers' /// comments with
# Doxygen (cmake/Doxyfile.in). A public name without a comment fails it; the
# test suite builds it too (test docs_api_reference).
find_package(Doxygen QUIET)
set(ZEBSDK_DOCS_OUTPUT "${PROJECT_BINARY_DIR}/docs")
if(DOXYGEN_FOUND)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
                    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEBSDK_DOCS_OUTPUT}
                    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
                    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                    COMMENT "API reference: ${ZEBSDK_DOCS_OUTPUT}/html/index.html"
                    VERBATIM)
  if(ZEBSDK_BUILD_TESTS)
    add_test(NAME docs_api_reference COMMAND ${CMAKE_COMMAND} -DDOXYGEN=$<TARGET_FILE:Doxygen::doxygen>
             -DDOXYFILE=${PROJECT_BINARY_DIR}/Doxyfile -DOUT=${ZEBSDK_DOCS_OUTPUT}
             -P ${CMAKE_CURRENT_LIST_DIR}/RunDoxygen.cmake)
    set_tests_properties(docs_api_reference PROPERTIES LABELS "docs" TIMEOUT 300 RESOURCE_LOCK zebsdk_docs)
  endif()
else()
  add_custom_target(docs COMMAND ${CMAKE_COMMAND} -E echo "docs: doxygen is not installed (scripts/setup installs it)"
                    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()

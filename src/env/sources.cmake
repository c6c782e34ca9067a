set(ZEB_ENV_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/host_callbacks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logging.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_kind.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/current_parts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/perf_scope.cpp)

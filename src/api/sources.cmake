set(ZEB_API_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/boundary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/global_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/factory_config.cpp)

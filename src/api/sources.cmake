set(ZEB_API_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/boundary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/global_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/factory_config.cpp)
# Windows: the handler in the virtual-table layout of MSVC-built hosts.
set(ZEB_API_WIN_SOURCES ${CMAKE_CURRENT_LIST_DIR}/msvc_adapters.cpp ${CMAKE_CURRENT_LIST_DIR}/msvc_facade.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_facing_win.cpp)
list(APPEND ZEB_PLATFORM_POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_facing_posix.cpp)

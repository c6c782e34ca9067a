set(ZEB_UTIL_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zebutil.cpp)
set(ZEB_PLATFORM_POSIX_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zebutil_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rw_mutex_posix.cpp)
set(ZEB_PLATFORM_WIN_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zebutil_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rw_mutex_win.cpp)

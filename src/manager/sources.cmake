set(ZEB_MANAGER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zeb_db_manager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/manager_init.cpp
    ${CMAKE_CURRENT_LIST_DIR}/open_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_timer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/manage_task.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_mutex.cpp)
list(APPEND ZEB_PLATFORM_POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_mutex_posix.cpp)
list(APPEND ZEB_PLATFORM_WIN_SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_mutex_win.cpp)

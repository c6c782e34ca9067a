set(ZEB_RECOVERY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/restore_db.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_backup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_mishap_mgr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_restore.cpp)

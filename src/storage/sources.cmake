# Storage over the engine: environment, error report, tables, transactions,
# cursors, the database object, sub-databases and write handles.
set(ZEB_STORAGE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_backup_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_cursor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_damage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_db.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_db_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_db_routing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_listing_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_op_steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_pending_queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_read_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_sub_database.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_sub_database_batch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_txn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kmd_write_txn.cpp)
list(APPEND ZEB_PLATFORM_POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_path_posix.cpp)
list(APPEND ZEB_PLATFORM_WIN_SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_path_win.cpp)

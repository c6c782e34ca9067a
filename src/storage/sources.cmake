# Storage over the engine: environment, error report, tables, transactions,
# cursors, the database object, sub-databases and write handles.
zebsdk_layer_sources(ZEB_STORAGE_SOURCES
    engine_folder.cpp
    engine_path.cpp
    kmd_backup_copy.cpp
    kmd_cursor.cpp
    deep_check.cpp
    kmd_damage.cpp
    kmd_db.cpp
    kmd_db_files.cpp
    kmd_db_routing.cpp
    kmd_env.cpp
    kmd_error.cpp
    kmd_listing_cache.cpp
    kmd_op_steps.cpp
    kmd_pending_queue.cpp
    kmd_read_cache.cpp
    kmd_sub_database.cpp
    kmd_sub_database_batch.cpp
    kmd_table.cpp
    kmd_txn.cpp
    kmd_write_result.cpp
    kmd_write_txn.cpp
    restore_db.cpp
    salvage_run.cpp)
zebsdk_layer_sources(ZEB_PLATFORM_POSIX_SOURCES APPEND engine_path_posix.cpp engine_folder_posix.cpp)
zebsdk_layer_sources(ZEB_PLATFORM_WIN_SOURCES APPEND engine_path_win.cpp engine_folder_win.cpp)

zebsdk_layer_sources(ZEB_RECOVERY_SOURCES
    zeb_backup.cpp
    kept_files.cpp
    zeb_mishap_mgr.cpp
    zeb_restore.cpp)

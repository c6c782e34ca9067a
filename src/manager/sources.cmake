zebsdk_layer_sources(ZEB_MANAGER_SOURCES
    zeb_db_manager.cpp
    writability_probe.cpp
    manager_init.cpp
    open_checks.cpp
    zeb_timer.cpp
    manage_task.cpp)

set(ZEB_RECOVERY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zeb_mishap_mgr.cpp)

set(ZEB_REPORT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/config_value_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_args_value.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_report_args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeb_report_holder.cpp)

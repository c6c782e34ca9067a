zebsdk_add_test(env_test SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_callbacks_test.cpp)
zebsdk_add_test(env_report_holder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_holder_test.cpp)
zebsdk_add_test(env_process_kind_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_kind_test.cpp)
zebsdk_add_test(env_concurrency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/env_concurrency_test.cpp
                LABELS concurrency)

zebsdk_add_test(env_locations_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/locations_test.cpp)
zebsdk_add_test(env_locations_concurrency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/locations_concurrency_test.cpp
                LABELS concurrency)

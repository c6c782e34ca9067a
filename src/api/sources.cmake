zebsdk_layer_sources(ZEB_API_SOURCES
    boundary.cpp
    exports.cpp
    global_handler.cpp
    host_batch_copy.cpp
    zeb_handler.cpp
    factory_config.cpp)
# Windows: the handler in the virtual-table layout of MSVC-built hosts.
zebsdk_layer_sources(ZEB_API_WIN_SOURCES msvc_adapters.cpp msvc_facade.cpp
    host_facing_win.cpp)
zebsdk_layer_sources(ZEB_PLATFORM_POSIX_SOURCES APPEND host_facing_posix.cpp)

zebsdk_layer_sources(ZEB_REPORT_SOURCES
    config_value_ops.cpp
    zeb_args_value.cpp
    zeb_report_args.cpp)

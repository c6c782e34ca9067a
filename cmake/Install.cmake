# Install rules and the packages a host finds the SDK with:
#   <prefix>/include/zebsdk/            public headers (umbrella zebsdk.h, client layer, loader)
#   <libdir>/libzebsdk.so*              the library (SONAME libzebsdk.so.<major>)
#   <bindir>/zebcfg                     the command-line host, when built
#   <libdir>/cmake/zebsdk/              find_package(zebsdk CONFIG): zebsdk::zebsdk, zebsdk::headers
#   <libdir>/pkgconfig/zebsdk.pc        pkg-config --cflags --libs zebsdk
# Everything is relocatable: the CMake package and the .pc file find the
# prefix from their own location, so `cmake --install --prefix`, DESTDIR and
# CPack all give working packages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEBSDK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/zebsdk" CACHE STRING
    "Where the CMake package of the SDK is installed, relative to the prefix")

# The client layer is C++17: say so to every consumer of the library.
target_compile_features(zebsdk INTERFACE cxx_std_17)

# For hosts that load the module at run time (zebsdk/loader.h): the headers
# and the system's loader library, without linking libzebsdk.
add_library(zebsdk_headers INTERFACE)
target_include_directories(zebsdk_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(zebsdk_headers INTERFACE cxx_std_17)
target_link_libraries(zebsdk_headers INTERFACE ${CMAKE_DL_LIBS})
set_target_properties(zebsdk_headers PROPERTIES EXPORT_NAME headers)
add_library(zebsdk::headers ALIAS zebsdk_headers)
if(NOT TARGET zebsdk::zebsdk)
  add_library(zebsdk::zebsdk ALIAS zebsdk)
endif()

install(TARGETS zebsdk zebsdk_headers EXPORT zebsdkTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zebsdk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

if(TARGET zebcfg)
  install(TARGETS zebcfg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT zebsdkTargets NAMESPACE zebsdk:: DESTINATION ${ZEBSDK_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zebsdkConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/zebsdkConfig.cmake
                              INSTALL_DESTINATION ${ZEBSDK_INSTALL_CMAKEDIR})
# The SONAME changes with the major version only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zebsdkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zebsdkConfig.cmake ${PROJECT_BINARY_DIR}/zebsdkConfigVersion.cmake
        DESTINATION ${ZEBSDK_INSTALL_CMAKEDIR})

# pkg-config: the prefix is reached from the .pc file's own folder.
set(_zeb_pcdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH ZEBSDK_PC_TO_PREFIX "/prefix/${_zeb_pcdir}" "/prefix")
string(REGEX REPLACE "/$" "" ZEBSDK_PC_TO_PREFIX "${ZEBSDK_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zebsdk.pc.in ${PROJECT_BINARY_DIR}/zebsdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zebsdk.pc DESTINATION ${_zeb_pcdir})
unset(_zeb_pcdir)

# The installed package: TessarinConfig.cmake with its version file and the exported targets
# Tessarin::tessarin and Tessarin::tessarinmac for find_package(Tessarin), and tessarin.pc and
# tessarinmac.pc for pkg-config. Both forms name their files relative to where they are installed, so
# that the tree can be installed under any prefix (cmake --install --prefix).
include(CMakePackageConfigHelpers)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tessarin)
install(EXPORT TessarinTargets NAMESPACE Tessarin:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TessarinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TessarinConfig.cmake INSTALL_DESTINATION ${package_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TessarinConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/TessarinConfig.cmake
              ${PROJECT_BINARY_DIR}/package/TessarinConfigVersion.cmake
        DESTINATION ${package_dir})

# pkg-config finds the prefix from the file's own directory.
file(RELATIVE_PATH pc_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
set(pc_files tessarin)
if(TESSARIN_MAC)
  list(APPEND pc_files tessarinmac)
endif()
foreach(pc IN LISTS pc_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

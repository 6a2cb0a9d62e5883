# Install rules and the package config that find_package(tolvek) reads.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVEK_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/tolvek)

install(TARGETS tolvek EXPORT tolvekTargets)
install(DIRECTORY tolvek/include/tolvek DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tolvekTargets NAMESPACE tolvek:: DESTINATION ${TOLVEK_CMAKE_DIR})

# tolvek_add_record() runs the installed tolvek_ground package.
set(TOLVEK_PYTHON_INSTALL_DIR ${FRAMEDECODE_PYTHON_INSTALL_DIR})
configure_package_config_file(cmake/tolvekConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tolvekConfig.cmake INSTALL_DESTINATION ${TOLVEK_CMAKE_DIR}
  PATH_VARS TOLVEK_PYTHON_INSTALL_DIR)
# Headers only: the package fits any architecture.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tolvekConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/tolvekConfig.cmake ${PROJECT_BINARY_DIR}/tolvekConfigVersion.cmake
  cmake/TolvekRecord.cmake DESTINATION ${TOLVEK_CMAKE_DIR})

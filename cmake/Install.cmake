# SPDX-License-Identifier: MIT
# Install rules and the package config that find_package(tolvek) reads: the
# header-only tolvek::tolvek and, when built, the C decoding library
# tolvek::framedecode.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# With the shared library the package fits one architecture and goes where
# its libraries go; headers alone fit any.
if(TARGET framedecode)
  set(TOLVEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tolvek)
  set(TOLVEK_ARCH_INDEPENDENT "")
else()
  set(TOLVEK_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/tolvek)
  set(TOLVEK_ARCH_INDEPENDENT ARCH_INDEPENDENT)
endif()

install(TARGETS tolvek EXPORT tolvekTargets)
if(TARGET framedecode)
  install(TARGETS framedecode EXPORT tolvekTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(DIRECTORY tolvek/include/tolvek DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tolvekTargets NAMESPACE tolvek:: DESTINATION ${TOLVEK_CMAKE_DIR})

# tolvek_add_record() runs the installed tolvek_ground package (installed
# with the Python packages; without them the function finds no generator).
if(DEFINED FRAMEDECODE_PYTHON_INSTALL_DIR)
  set(TOLVEK_PYTHON_INSTALL_DIR ${FRAMEDECODE_PYTHON_INSTALL_DIR})
else()
  set(TOLVEK_PYTHON_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/python3/site-packages)
endif()
configure_package_config_file(cmake/tolvekConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tolvekConfig.cmake INSTALL_DESTINATION ${TOLVEK_CMAKE_DIR}
  PATH_VARS TOLVEK_PYTHON_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tolvekConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ${TOLVEK_ARCH_INDEPENDENT})
install(FILES ${PROJECT_BINARY_DIR}/tolvekConfig.cmake ${PROJECT_BINARY_DIR}/tolvekConfigVersion.cmake
  cmake/TolvekRecord.cmake DESTINATION ${TOLVEK_CMAKE_DIR})

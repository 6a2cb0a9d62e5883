# SPDX-License-Identifier: MIT
# Runs PROGRAM and compares its standard output byte for byte with EXPECTED.
execute_process(COMMAND ${PROGRAM}
  OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} wrote to standard error:\n${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  get_filename_component(dir ${EXPECTED} DIRECTORY)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/demo_actual_output.txt "${actual}")
  message(FATAL_ERROR "output differs from ${EXPECTED}; it is in "
    "${CMAKE_CURRENT_BINARY_DIR}/demo_actual_output.txt")
endif()

# SPDX-License-Identifier: MIT
# framedecode_add_codes(<target> <definitions.json> HEADER <name.h> PYTHON <module.py>)
#
# Generates, at build time, the C header and the Python module of the codes a
# C interface shares with its callers (framedecode/codes/generate_codes.py,
# which needs nothing but Python's standard library): the header into
# <target>'s build folder, on its include path (PUBLIC, for the build tree;
# install it yourself), the module where PYTHON says. Both are made again
# whenever the definitions or the generator change; definitions that cannot
# work fail the build with the generator's message.

set(FRAMEDECODE_CODES_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/../framedecode/codes/generate_codes.py")

function(framedecode_add_codes target definitions)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "HEADER;PYTHON" "")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_HEADER OR NOT ARG_PYTHON)
    message(FATAL_ERROR "framedecode_add_codes: give HEADER and PYTHON, and nothing else")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "framedecode_add_codes: ${target} is not a target")
  endif()
  if(NOT Python3_EXECUTABLE)
    find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)
  endif()
  get_filename_component(definitions_path "${definitions}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(generator "${FRAMEDECODE_CODES_GENERATOR}" ABSOLUTE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_codes")
  set(header "${out_dir}/${ARG_HEADER}")
  get_filename_component(python_dir "${ARG_PYTHON}" DIRECTORY)
  add_custom_command(OUTPUT "${header}" "${ARG_PYTHON}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}" "${python_dir}"
    COMMAND ${Python3_EXECUTABLE} "${generator}" "${definitions_path}" --header "${header}" --python "${ARG_PYTHON}"
    DEPENDS "${definitions_path}" "${generator}"
    COMMENT "Generating ${ARG_HEADER} and the Python module of its codes"
    VERBATIM)
  add_custom_target(${target}_codes ALL DEPENDS "${header}" "${ARG_PYTHON}")
  add_dependencies(${target} ${target}_codes)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${out_dir}>)
endfunction()

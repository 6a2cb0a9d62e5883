# SPDX-License-Identifier: MIT
# tolvek_add_record(<target> <schema.json> [HEADER <name.h>])
#
# Generates the C++ header of a record schema at build time and puts it on
# <target>'s include path: for a schema named "tracker", TrackerRecord.h with
# TTrackerRecord and CTrackerRecordCodec. The header is made again whenever
# the schema or the generator changes; a schema error fails the build with the
# generator's message. The target must link tolvek::tolvek.
#
# The generator is tolvek_ground.codegen, which needs nothing else of the
# ground station (not even the decoding library), found where this file's
# tree keeps it (the source tree, or the installed package); a Python 3
# interpreter is found with find_package(Python3).

get_property(_tolvek_record_path_set GLOBAL PROPERTY TOLVEK_RECORD_PYTHONPATH SET)
if(NOT _tolvek_record_path_set)
  get_filename_component(_tolvek_record_path "${CMAKE_CURRENT_LIST_DIR}/../ground" ABSOLUTE)
  set_property(GLOBAL PROPERTY TOLVEK_RECORD_PYTHONPATH "${_tolvek_record_path}")
  unset(_tolvek_record_path)
endif()
unset(_tolvek_record_path_set)

function(tolvek_add_record target schema)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "HEADER" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolvek_add_record: unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tolvek_add_record: ${target} is not a target")
  endif()
  if(NOT Python3_EXECUTABLE)
    find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)
  endif()
  get_property(python_path GLOBAL PROPERTY TOLVEK_RECORD_PYTHONPATH)
  get_filename_component(schema_path "${schema}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${schema_path}")
    message(FATAL_ERROR "tolvek_add_record: no schema file ${schema_path}")
  endif()
  # The header is named after the schema's name; a change of name needs a
  # new configure, so the schema is a configure dependency.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${schema_path}")
  if(ARG_HEADER)
    set(header_name ${ARG_HEADER})
  else()
    file(READ "${schema_path}" schema_text)
    string(JSON record_name ERROR_VARIABLE json_error GET "${schema_text}" name)
    if(json_error OR NOT record_name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      # The build step reports what is wrong with the schema.
      get_filename_component(record_name "${schema_path}" NAME_WE)
      string(MAKE_C_IDENTIFIER "${record_name}" record_name)
    endif()
    string(REPLACE "_" ";" parts "${record_name}")
    set(header_name "")
    foreach(part IN LISTS parts)
      string(SUBSTRING "${part}" 0 1 first)
      string(SUBSTRING "${part}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND header_name "${first}${rest}")
    endforeach()
    string(APPEND header_name "Record.h")
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/tolvek_records/${target}")
  set(header "${out_dir}/${header_name}")
  file(GLOB generator_files CONFIGURE_DEPENDS "${python_path}/tolvek_ground/*.py"
       "${python_path}/tolvek_ground/records/*.py" "${python_path}/tolvek_ground/codegen/*.py")
  add_custom_command(OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${python_path}" PYTHONDONTWRITEBYTECODE=1
            ${Python3_EXECUTABLE} -m tolvek_ground.codegen "${schema_path}" -o "${header}"
    DEPENDS "${schema_path}" ${generator_files}
    COMMENT "Generating ${header_name} from ${schema}"
    VERBATIM)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()

# Installs the project into a fresh prefix and builds a consumer against it
# with find_package, then builds the same consumer with add_subdirectory, and
# runs the installed program and imports the installed Python package.
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed: ${command}\n${out}")
  endif()
endfunction()

set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/project ${common}
    -DTOLVEK_BUILD_TESTS=OFF -DTOLVEK_BUILD_BENCHMARKS=OFF -DFRAMEDECODE_PYTHON_INSTALL_DIR=python)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/project)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/project --prefix ${WORK_DIR}/prefix)

execute_process(COMMAND ${WORK_DIR}/prefix/bin/tolvek encode --format ft4 1f23272b
  OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "CQ 4N0CIYHRZZ\n")
  message(FATAL_ERROR "installed tolvek program: status ${status}, output '${out}'")
endif()

# The installed Python package finds its library beside itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/prefix/python
    ${PYTHON} -c "import framedecode; print(framedecode.decode_wspr_frame('018SVH HK68 D').hex())"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "1f23272b2f\n")
  message(FATAL_ERROR "installed Python package: status ${status}, output '${out}' ${err}")
endif()

foreach(mode package subdirectory)
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK_DIR}/${mode} ${common}
      -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DTOLVEK_CONSUME=${mode} -DTOLVEK_SOURCE=${SOURCE_DIR})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${mode})
  execute_process(COMMAND ${WORK_DIR}/${mode}/consumer OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "CQ 4N0CIYHRZZ\n")
    message(FATAL_ERROR "${mode} consumer: status ${status}, output '${out}'")
  endif()
endforeach()

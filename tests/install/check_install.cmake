# SPDX-License-Identifier: MIT
# Installs the project into a fresh prefix and builds a consumer against it
# with find_package, then builds the same consumer with add_subdirectory, and
# runs the installed program and imports the installed Python package. A C
# consumer links the installed libframedecode through find_package and through
# pkg-config, and pip installs the Python package from the build tree.
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed: ${command}\n${out}")
  endif()
endfunction()

set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})

# The library alone needs neither CLI11 nor the decoding library.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/library_only ${common}
    -DTOLVEK_BUILD_TESTS=OFF -DTOLVEK_BUILD_BENCHMARKS=OFF -DTOLVEK_BUILD_PROGRAM=OFF -DTOLVEK_BUILD_PYTHON=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/library_only)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/library_only --prefix ${WORK_DIR}/library_only_prefix)
if(NOT EXISTS ${WORK_DIR}/library_only_prefix/share/cmake/tolvek/tolvekConfig.cmake
   OR EXISTS ${WORK_DIR}/library_only_prefix/include/framedecode.h)
  message(FATAL_ERROR "a library-only install holds the wrong files")
endif()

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

# The installed tolvek-ground finds its package, and its frames are those the
# consumers' generated record codec makes. It names its interpreter, so it
# runs with no python3 on the PATH.
set(tracker_values latitude_e4=523460 longitude_e4=-12340 altitude_m=12340 temperature_c=-41 voltage_mv=3650
    speed_kmh=88 satellites=9 gps_fix=true phase=float counter=17)
file(MAKE_DIRECTORY ${WORK_DIR}/empty_path)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${WORK_DIR}/empty_path
    ${WORK_DIR}/prefix/bin/tolvek-ground pack --schema ${SOURCE_DIR}/examples/tracker.json ${tracker_values}
  OUTPUT_VARIABLE tracker_frames ERROR_VARIABLE err RESULT_VARIABLE status)
string(LENGTH "${tracker_frames}" length)
if(NOT status EQUAL 0 OR NOT length EQUAL 42)
  message(FATAL_ERROR "installed tolvek-ground: status ${status}, output '${tracker_frames}' ${err}")
endif()

# The schema lies outside both trees, as a firmware project's own file does.
file(COPY ${SOURCE_DIR}/examples/tracker.json DESTINATION ${WORK_DIR}/schema)

foreach(mode package subdirectory)
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK_DIR}/${mode} ${common}
      -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DTOLVEK_CONSUME=${mode} -DTOLVEK_SOURCE=${SOURCE_DIR}
      -DTOLVEK_RECORD_SCHEMA=${WORK_DIR}/schema/tracker.json)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${mode})
  execute_process(COMMAND ${WORK_DIR}/${mode}/consumer OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "CQ 4N0CIYHRZZ\n")
    message(FATAL_ERROR "${mode} consumer: status ${status}, output '${out}'")
  endif()
  execute_process(COMMAND ${WORK_DIR}/${mode}/record_consumer OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL tracker_frames)
    message(FATAL_ERROR "${mode} record consumer: status ${status}, output '${out}', tolvek-ground: '${tracker_frames}'")
  endif()
endforeach()

# C hosts of the installed decoding library.
set(c_expected "1f23272b2f33373b3f434700 -3 5 not a sequence character\n")
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/c_consumer -B ${WORK_DIR}/c_package -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/c_package)
execute_process(COMMAND ${WORK_DIR}/c_package/c_consumer OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL c_expected)
  message(FATAL_ERROR "C consumer through find_package: status ${status}, output '${out}'")
endif()

file(GLOB pc_file ${WORK_DIR}/prefix/*/pkgconfig/framedecode.pc ${WORK_DIR}/prefix/*/*/pkgconfig/framedecode.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no framedecode.pc installed")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
    ${PKG_CONFIG} --cflags --libs framedecode
  OUTPUT_VARIABLE flags RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know framedecode")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${CMAKE_CURRENT_LIST_DIR}/c_consumer/main.c ${flags} -o ${WORK_DIR}/c_pkgconfig)
string(REGEX MATCH "-L[^;]*" libdir "${flags}")
string(SUBSTRING "${libdir}" 2 -1 libdir)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/c_pkgconfig
  OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL c_expected)
  message(FATAL_ERROR "C consumer through pkg-config: status ${status}, output '${out}'")
endif()

# pip, offline, from the build tree.
run(${PIP_PYTHON} -m pip install --no-build-isolation --no-index --no-deps --quiet
    --target ${WORK_DIR}/pip ${BUILD_PYTHON_DIR})
# setuptools builds in the tree; what it leaves there is no part of the package.
file(REMOVE_RECURSE ${BUILD_PYTHON_DIR}/build ${BUILD_PYTHON_DIR}/framedecode.egg-info)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/pip PYTHONDONTWRITEBYTECODE=1
    ${PIP_PYTHON} -c "import framedecode, pathlib; print(framedecode.decode_wspr_frame('018SVH HK68 D').hex(), (pathlib.Path(framedecode.__file__).parent / 'py.typed').is_file())"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "1f23272b2f True\n")
  message(FATAL_ERROR "Python package installed by pip: status ${status}, output '${out}' ${err}")
endif()

# The ground station's own package, offline, from a copy of its source (setuptools
# builds in the tree it is given), beside framedecode; its command runs from there.
file(COPY ${SOURCE_DIR}/ground/ DESTINATION ${WORK_DIR}/ground_source PATTERN __pycache__ EXCLUDE)
run(${PIP_PYTHON} -m pip install --no-build-isolation --no-index --no-deps --quiet
    --target ${WORK_DIR}/pip ${WORK_DIR}/ground_source)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/pip PYTHONDONTWRITEBYTECODE=1
    ${WORK_DIR}/pip/bin/tolvek-ground unpack --schema ${SOURCE_DIR}/examples/tracker.json
    "029RGO MC66 H" "105KCH GB41 P" "Q00AAA GL42 L"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "\"counter\": 17")
  message(FATAL_ERROR "tolvek-ground installed by pip: status ${status}, output '${out}' ${err}")
endif()

# A schema error fails the consumer's build, showing the generator's message.
file(WRITE ${WORK_DIR}/schema/tracker.json
  "{\"name\": \"tracker\", \"format\": \"wspr\", \"fields\": [{\"name\": \"altitude_m\", \"min\": 0, \"max\": 21001, \"step\": 20}]}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/package
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT out MATCHES "field 'altitude_m': max - min = 21001 is not a multiple of step 20")
  message(FATAL_ERROR "a schema error did not fail the build with its message: status ${status}\n${out}")
endif()

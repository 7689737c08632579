# Installs a configured Quillmark build into a scratch prefix and builds a
# small C program against it, once through find_package and once through
# pkg-config, and runs both.
#
#   cmake -DBUILD_DIR=build/tool -DWORK_DIR=/tmp/quillmark-consumer \
#         -P tests/consumer/check_install.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
set(source_dir "${CMAKE_CURRENT_LIST_DIR}")
# The version the build was made with; the package files must say the same.
load_cache("${BUILD_DIR}" READ_WITH_PREFIX build_ CMAKE_PROJECT_VERSION)
set(version "${build_CMAKE_PROJECT_VERSION}")
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/run-cmake" "${WORK_DIR}/run-pkgconfig")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# No part of the build's static core may be needed by the installed package.
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
foreach(path IN LISTS installed)
  if(path MATCHES "quillmark_core")
    message(FATAL_ERROR "the install holds ${path}")
  endif()
endforeach()

# find_package
run("${CMAKE_COMMAND}" -S "${source_dir}" -B "${WORK_DIR}/cmake-build" -G Ninja
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release
    "-DQUILLMARK_EXPECTED_VERSION=${version}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/consumer" "${WORK_DIR}/run-cmake")
message(STATUS "find_package consumer: ${run_output}")

# pkg-config
file(GLOB_RECURSE pc_files "${prefix}/*/quillmark.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one quillmark.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(C_COMPILER NAMES cc gcc clang REQUIRED)
run("${PKG_CONFIG}" "--exact-version=${version}" quillmark)
run("${PKG_CONFIG}" --cflags --libs quillmark)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${C_COMPILER}" -std=c11 -Wall -Wextra -Wpedantic -Werror "${source_dir}/consumer.c" ${flags}
    -o "${WORK_DIR}/consumer-pkgconfig")
run("${PKG_CONFIG}" --variable=libdir quillmark)
string(STRIP "${run_output}" libdir)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run("${WORK_DIR}/consumer-pkgconfig" "${WORK_DIR}/run-pkgconfig")
message(STATUS "pkg-config consumer: ${run_output}")

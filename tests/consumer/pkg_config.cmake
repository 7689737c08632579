# SPDX-License-Identifier: MIT
# Builds tests/consumer/consumer.c against an install tree with the flags
# pkg-config gives (with --static for a static library, whose C++ run-time
# comes from Libs.private), and runs it.
#
#   cmake -DPREFIX=... -DWORK_DIR=... -DPKG_CONFIG=pkg-config -DC_COMPILER=cc \
#         -DC_FLAGS= -DLINK_FLAGS= -DSTATIC=OFF -DVERSION=1.0.0.1 \
#         -DSOURCE=tests/consumer/consumer.c -P tests/consumer/pkg_config.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var PREFIX WORK_DIR PKG_CONFIG C_COMPILER STATIC VERSION SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/run")
file(GLOB_RECURSE pc_files "${PREFIX}/*/quillmark.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one quillmark.pc under ${PREFIX}, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
# Only the tree under test: nothing from the machine's own pkg-config dirs.
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")

run("${PKG_CONFIG}" "--exact-version=${VERSION}" quillmark)
set(static_flag "")
if(STATIC)
  set(static_flag --static)
endif()
run("${PKG_CONFIG}" ${static_flag} --cflags --libs quillmark)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
run("${C_COMPILER}" -std=c11 -Wall -Wextra -Wpedantic -Werror ${c_flags} "${SOURCE}" ${flags}
    ${link_flags} -o "${WORK_DIR}/consumer")
if(NOT STATIC)
  run("${PKG_CONFIG}" --variable=libdir quillmark)
  string(STRIP "${run_output}" libdir)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
endif()
run("${WORK_DIR}/consumer" "${WORK_DIR}/run")
message(STATUS "pkg-config consumer: ${run_output}")

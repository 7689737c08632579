# SPDX-License-Identifier: MIT
# Installs a configured Quillmark build into an empty prefix and checks the
# tree: every path listed in EXPECTED is there, and nothing of the build's
# internal static core was installed.
#
#   cmake -DBUILD_DIR=build/default -DPREFIX=/tmp/prefix -DCONFIG=RelWithDebInfo \
#         -DEXPECTED=expected.txt -P tests/consumer/install_tree.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR PREFIX CONFIG EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --config "${CONFIG}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed (${rc})")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
set(problems "")
foreach(path IN LISTS installed)
  if(path MATCHES "quillmark_core")
    string(APPEND problems "  installed: ${path} (part of the build's internal core)\n")
  endif()
endforeach()
file(STRINGS "${EXPECTED}" expected)
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}" AND NOT IS_SYMLINK "${PREFIX}/${path}")
    string(APPEND problems "  missing: ${path}\n")
  endif()
endforeach()
if(problems)
  list(JOIN installed "\n  " listing)
  message(FATAL_ERROR "the install tree is wrong:\n${problems}it holds:\n  ${listing}")
endif()
list(LENGTH installed count)
message(STATUS "installed ${count} files into ${PREFIX}")

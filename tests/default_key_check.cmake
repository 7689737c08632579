# SPDX-License-Identifier: MIT
# Configuring takes QUILLMARK_DEFAULT_KEY only as 12 single-byte
# characters: each value below is handed to the key header's generator in
# a cmake process of its own, which must fail or write the header.
#   cmake -P default_key_check.cmake
# (run by itself with -Dkey=... -Doutput=..., it generates one header).
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/QuillmarkKey.cmake")
if(DEFINED key)
  quillmark_generate_key_header("${key}" "${output}")
  return()
endif()

set(work "${CMAKE_CURRENT_BINARY_DIR}/default-key-check")
file(MAKE_DIRECTORY "${work}")
set(failures 0)
# name|key|expected: a piece of the error, or "ok".
foreach(case
    "12 ASCII characters|Qu1llM4rk#26|ok"
    "11 characters|Qu1llM4rk#2|exactly 12 characters long"
    "13 characters|Qu1llM4rk#267|exactly 12 characters long"
    "12 characters, two of them of two bytes|Größe-Key123|of several bytes"
    "6 characters of two bytes, 12 bytes|éééééé|of several bytes")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 value)
  list(GET parts 2 expected)
  file(REMOVE "${work}/key.h")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-Dkey=${value}" "-Doutput=${work}/key.h"
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0 OR NOT EXISTS "${work}/key.h")
      message("FAIL: ${name}: refused: ${error}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0 OR NOT error MATCHES "${expected}")
    message("FAIL: ${name}: expected an error with '${expected}', got ${result}: ${error}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
message("every key setting judged as expected")

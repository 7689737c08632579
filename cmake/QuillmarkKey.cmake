# SPDX-License-Identifier: MIT
# Turns the QUILLMARK_DEFAULT_KEY setting into a header of byte values, so
# any character survives and the key never appears in a log line.
function(quillmark_generate_key_header key output)
  # string(LENGTH) counts bytes, so a UTF-8 character of several bytes (a
  # lead byte 0xC2-0xF4, then a continuation byte 0x80-0xBF) is refused by
  # itself rather than counted as several characters.
  string(HEX "${key}" key_hex)
  if(key_hex MATCHES "^(..)*(c[2-9a-f]|d[0-9a-f]|e[0-9a-f]|f[0-4])[89ab]")
    message(FATAL_ERROR "QUILLMARK_DEFAULT_KEY must be 12 single-byte characters; the value "
                        "given holds a UTF-8 character of several bytes.")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 12)
    message(FATAL_ERROR "QUILLMARK_DEFAULT_KEY must be exactly 12 characters long "
                        "(the value given has ${key_length}).")
  endif()
  string(LENGTH "${key_hex}" hex_length)
  if(NOT hex_length EQUAL 24)
    message(FATAL_ERROR "QUILLMARK_DEFAULT_KEY must be 12 single-byte characters.")
  endif()
  set(bytes "")
  foreach(i RANGE 0 22 2)
    string(SUBSTRING "${key_hex}" ${i} 2 byte)
    string(APPEND bytes "'\\x${byte}', ")
  endforeach()
  set(content "// Generated from the QUILLMARK_DEFAULT_KEY build setting. Do not edit.\n#pragma once\n#define QUILLMARK_DEFAULT_KEY_INITIALIZER { ${bytes}'\\0' }\n")
  if(EXISTS "${output}")
    file(READ "${output}" old)
  endif()
  if(NOT "${old}" STREQUAL "${content}")
    file(WRITE "${output}" "${content}")
  endif()
endfunction()

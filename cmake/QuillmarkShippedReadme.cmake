# SPDX-License-Identifier: MIT
# Makes the Markdown documents below DIR link only to files that ship
# beside them. They are written for the source tree; a package holds part
# of it, laid out the same way, so most links hold as they are:
#
#   cmake -DDIR=share/doc/quillmark [-DRENAME="LICENSE=copyright|..."] \
#         -P cmake/QuillmarkShippedReadme.cmake
#
# For each relative link of each DIR/**/*.md: a target that is there stays;
# a manual page's source (docs/man/NAME.N.scd) becomes the page as text,
# NAME.N.txt, where that is there; a target named in RENAME (FROM=TO, as
# the link writes it) becomes TO where TO is there, as a Debian package's
# copyright holds the LICENSE; any other link is taken out and its text
# left. Links to a place in the same document (#...) and addresses with a
# scheme (https:) are left alone.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED DIR OR NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "DIR, the folder that holds the documents, is required")
endif()
set(renames "")
if(DEFINED RENAME)
  string(REPLACE "|" ";" renames "${RENAME}")
endif()

# The target a link should have in the folder `here`, or "" for none.
function(quillmark_shipped_target here target out)
  set(${out} "" PARENT_SCOPE)
  string(FIND "${target}" "#" hash)
  if(hash EQUAL -1)
    set(path "${target}")
    set(anchor "")
  else()
    string(SUBSTRING "${target}" 0 ${hash} path)
    string(SUBSTRING "${target}" ${hash} -1 anchor)
  endif()
  if(EXISTS "${here}/${path}")
    set(${out} "${target}" PARENT_SCOPE)
    return()
  endif()
  # (A match is read in the next command: if() expands its arguments first.)
  if(path MATCHES "^(.*)\\.scd$")
    set(text "${CMAKE_MATCH_1}.txt")
    if(EXISTS "${here}/${text}")
      set(${out} "${text}" PARENT_SCOPE)
      return()
    endif()
  endif()
  foreach(rename IN LISTS renames)
    if(rename MATCHES "^([^=]+)=(.+)$")
      set(from "${CMAKE_MATCH_1}")
      set(to "${CMAKE_MATCH_2}")
      if(path STREQUAL from AND EXISTS "${here}/${to}")
        set(${out} "${to}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

file(GLOB_RECURSE documents "${DIR}/*.md")
foreach(document IN LISTS documents)
  get_filename_component(here "${document}" DIRECTORY)
  file(READ "${document}" text)
  set(result "")
  set(changed 0)
  # One link at a time, so that no text is taken for a list.
  while(text MATCHES "\\[([^]]*)\\]\\(([^)]*)\\)")
    set(link "${CMAKE_MATCH_0}")
    set(label "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    string(FIND "${text}" "${link}" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(LENGTH "${link}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 text)
    string(APPEND result "${before}")
    if(target MATCHES "^#" OR target MATCHES "^[a-z]+:")
      string(APPEND result "${link}")
      continue()
    endif()
    quillmark_shipped_target("${here}" "${target}" shipped)
    if(shipped STREQUAL target)
      string(APPEND result "${link}")
    elseif(shipped)
      string(APPEND result "[${label}](${shipped})")
      set(changed 1)
    else()
      string(APPEND result "${label}")
      set(changed 1)
    endif()
  endwhile()
  if(changed)
    string(APPEND result "${text}")
    file(WRITE "${document}" "${result}")
  endif()
endforeach()

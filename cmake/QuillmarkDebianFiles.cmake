# SPDX-License-Identifier: MIT
# Writes the two Debian files that are made from the project's own ones:
#   OUTPUT_DIR/copyright  scripts/debian/copyright.in, then the license text
#                         of LICENSE, in the machine-readable format
#   OUTPUT_DIR/changelog  every released section of CHANGELOG.md, newest
#                         first, in the Debian changelog format; the newest
#                         must be the project version
#
#   cmake -DSOURCE_DIR=. -DOUTPUT_DIR=debian -DVERSION=1.0.0.1 \
#         -DMAINTAINER="Name <address>" -P cmake/QuillmarkDebianFiles.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR OUTPUT_DIR VERSION MAINTAINER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
set(QUILLMARK_MAINTAINER "${MAINTAINER}")

# --- copyright: scripts/debian/copyright.in, then the license text of LICENSE
file(READ "${SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line followed by the license text")
endif()
set(QUILLMARK_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_text)
# In the copyright format a text continues on lines that begin with a space,
# and an empty line of it is written " .".
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
configure_file("${SOURCE_DIR}/scripts/debian/copyright.in" "${OUTPUT_DIR}/copyright"
               @ONLY)
file(APPEND "${OUTPUT_DIR}/copyright" "\nLicense: MIT\n ${license_text}\n")

# --- changelog: every released section of CHANGELOG.md, newest first
# Days since 1970-01-01 of a civil date (the proleptic Gregorian calendar).
function(quillmark_days_from_civil year month day out)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR yoe "${year} - ${era} * 400")
  math(EXPR mp "(${month} + 9) % 12")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# Appends "  * TEXT" to the variable named by out, wrapped at 79 columns.
function(quillmark_changelog_item text out)
  string(REGEX REPLACE "[`*]" "" text "${text}")
  # A ';' would split the list of words; it is put back word by word.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX REPLACE " +" ";" words "${text}")
  set(result "${${out}}")
  set(line "  *")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 79 AND NOT line STREQUAL "  *" AND NOT line STREQUAL "   ")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND result "${line}\n")
  string(REPLACE "<semicolon>" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" changelog_lines)
set(weekdays Thu Fri Sat Sun Mon Tue Wed)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(debian_changelog "")
set(entry "")
set(entry_heading "")
set(first_version "")
foreach(line IN LISTS changelog_lines ITEMS "## END")
  if(line MATCHES "^## ")
    if(entry_heading)
      string(APPEND debian_changelog "${entry_heading}\n\n${entry}\n${entry_trailer}\n")
    endif()
    set(entry_heading "")
    set(entry "")
    set(kind "")
    if(line MATCHES "^## ([0-9][0-9.]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      set(version "${CMAKE_MATCH_1}")
      if(NOT first_version)
        set(first_version "${version}")
      endif()
      math(EXPR month_index "${CMAKE_MATCH_3} - 1")
      list(GET months ${month_index} month_name)
      math(EXPR month_number "${CMAKE_MATCH_3}")
      math(EXPR day_number "${CMAKE_MATCH_4}")
      quillmark_days_from_civil(${CMAKE_MATCH_2} ${month_number} ${day_number} days)
      math(EXPR weekday_index "${days} % 7")
      list(GET weekdays ${weekday_index} weekday)
      set(entry_heading "quillmark (${version}) unstable; urgency=medium")
      set(entry_trailer " -- ${QUILLMARK_MAINTAINER}  ${weekday}, ${CMAKE_MATCH_4} ${month_name} ${CMAKE_MATCH_2} 00:00:00 +0000")
    elseif(NOT line MATCHES "^## (Unreleased|END)$")
      message(FATAL_ERROR "CHANGELOG.md: a version heading reads '## X.Y.Z.W - YYYY-MM-DD' "
                          "or '## Unreleased', not '${line}'")
    endif()
  elseif(entry_heading AND line MATCHES "^### (.+)$")
    set(kind "${CMAKE_MATCH_1}")
  elseif(entry_heading AND line MATCHES "^- (.+)$")
    if(kind)
      quillmark_changelog_item("${kind}: ${CMAKE_MATCH_1}" entry)
    else()
      quillmark_changelog_item("${CMAKE_MATCH_1}" entry)
    endif()
  endif()
endforeach()
if(NOT first_version STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest released section is '${first_version}', the project "
                      "version ${VERSION}: give the version its section (the Unreleased "
                      "items under '## ${VERSION} - YYYY-MM-DD') when it changes.")
endif()
file(WRITE "${OUTPUT_DIR}/changelog" "${debian_changelog}")


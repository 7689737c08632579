# SPDX-License-Identifier: MIT
# Turns one scdoc source into the manual page as plain UTF-8 text, for the
# documents that ship where man(1) does not read pages (the Windows zips)
# or beside them (share/doc):
#
#   cmake -DSCDOC=scdoc -DGROFF=groff -DSOURCE=x.1.scd -DTEXT=out/x.1.txt \
#         -P cmake/QuillmarkTextManPage.cmake
#
# groff writes no overstrikes or escape sequences (-P-cbou) and breaks no
# word (-rHY=0), so the text reads in any editor. scdoc dates the page from
# SOURCE_DATE_EPOCH when it is set, so one source gives the same bytes.
cmake_minimum_required(VERSION 3.25)
foreach(var SCDOC GROFF SOURCE TEXT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_FILE "${TEXT}.roff"
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${TEXT}.roff")
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${err}")
endif()
execute_process(COMMAND "${GROFF}" -man -Tutf8 -P-cbou -rHY=0 "${TEXT}.roff"
                OUTPUT_FILE "${TEXT}.tmp" ERROR_VARIABLE err RESULT_VARIABLE rc)
file(REMOVE "${TEXT}.roff")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE "${TEXT}.tmp")
  message(FATAL_ERROR "groff failed on ${SOURCE} (${rc}): ${err}")
endif()
file(RENAME "${TEXT}.tmp" "${TEXT}")

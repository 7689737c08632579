# SPDX-License-Identifier: MIT
# Turns one scdoc source into a roff page and its gzip -9n copy.
#
#   cmake -DSCDOC=scdoc -DGZIP=gzip -DSOURCE=x.1.scd -DPAGE=out/x.1 \
#         -P cmake/QuillmarkBuildManPage.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_FILE "${PAGE}.tmp"
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${PAGE}.tmp")
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${err}")
endif()
file(RENAME "${PAGE}.tmp" "${PAGE}")
execute_process(COMMAND "${GZIP}" -9nc "${PAGE}" OUTPUT_FILE "${PAGE}.gz" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()

# Assembles the Windows zip from the two MinGW builds: both Quillmark.dll
# files with their import libraries, both quillmark.exe tools, the header
# and the README.
#
#   cmake -DWIN32_BUILD=build/mingw32 -DWIN64_BUILD=build/mingw64 \
#         -DOUTPUT_DIR=build/package -P cmake/QuillmarkWindowsZip.cmake
#
# gives OUTPUT_DIR/quillmark-<version>-windows.zip, laid out as
#   quillmark-<version>-windows/{README.md, include/quillmark/quillmark.h,
#   x86/{Quillmark.dll, Quillmark.dll.a, quillmark.exe}, x64/{...}}
#
# The DLL is built with the compilers' win32 thread model (the presets) and
# the tool with the posix one, which its threads need: -DTOOL32_BUILD=...
# -DTOOL64_BUILD=... name the builds that quillmark.exe comes from, when it
# is not in WIN32_BUILD and WIN64_BUILD.
cmake_minimum_required(VERSION 3.25)
foreach(var WIN32_BUILD WIN64_BUILD OUTPUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
  get_filename_component(${var} "${${var}}" ABSOLUTE)
endforeach()

load_cache("${WIN32_BUILD}" READ_WITH_PREFIX win32_ CMAKE_PROJECT_VERSION CMAKE_HOME_DIRECTORY)
load_cache("${WIN64_BUILD}" READ_WITH_PREFIX win64_ CMAKE_PROJECT_VERSION)
if(NOT win32_CMAKE_PROJECT_VERSION STREQUAL win64_CMAKE_PROJECT_VERSION)
  message(FATAL_ERROR "the two builds are of different versions "
                      "(${win32_CMAKE_PROJECT_VERSION}, ${win64_CMAKE_PROJECT_VERSION})")
endif()
set(name "quillmark-${win32_CMAKE_PROJECT_VERSION}-windows")
set(stage "${OUTPUT_DIR}/${name}-stage")
set(root "${stage}/${name}")
file(REMOVE_RECURSE "${stage}")

foreach(var TOOL32_BUILD TOOL64_BUILD)
  if(DEFINED ${var})
    get_filename_component(${var} "${${var}}" ABSOLUTE)
  endif()
endforeach()
if(NOT DEFINED TOOL32_BUILD)
  set(TOOL32_BUILD "${WIN32_BUILD}")
endif()
if(NOT DEFINED TOOL64_BUILD)
  set(TOOL64_BUILD "${WIN64_BUILD}")
endif()

# Installs `build` into `tree` and copies `files` of it to the zip's `arch`.
function(quillmark_zip_take build tree arch)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${tree}"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install ${build} failed")
  endif()
  foreach(file ${ARGN})
    if(NOT EXISTS "${tree}/${file}")
      message(FATAL_ERROR "${build} did not install ${file}")
    endif()
    file(COPY "${tree}/${file}" DESTINATION "${root}/${arch}")
  endforeach()
endfunction()

foreach(arch x86 x64)
  if(arch STREQUAL "x86")
    set(build "${WIN32_BUILD}")
    set(tool_build "${TOOL32_BUILD}")
  else()
    set(build "${WIN64_BUILD}")
    set(tool_build "${TOOL64_BUILD}")
  endif()
  quillmark_zip_take("${build}" "${stage}/${arch}-tree" ${arch} bin/Quillmark.dll lib/Quillmark.dll.a)
  quillmark_zip_take("${tool_build}" "${stage}/${arch}-tool-tree" ${arch} bin/quillmark.exe)
endforeach()
file(COPY "${stage}/x86-tree/include/quillmark/quillmark.h" DESTINATION "${root}/include/quillmark")
file(COPY "${win32_CMAKE_HOME_DIRECTORY}/README.md" DESTINATION "${root}")

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(REMOVE "${OUTPUT_DIR}/${name}.zip")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT_DIR}/${name}.zip" --format=zip "${name}"
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT_DIR}/${name}.zip")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "wrote ${OUTPUT_DIR}/${name}.zip")

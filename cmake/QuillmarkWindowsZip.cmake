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

foreach(arch x86 x64)
  if(arch STREQUAL "x86")
    set(build "${WIN32_BUILD}")
  else()
    set(build "${WIN64_BUILD}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${stage}/${arch}-tree"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install ${build} failed")
  endif()
  foreach(file bin/Quillmark.dll bin/quillmark.exe lib/Quillmark.dll.a)
    if(NOT EXISTS "${stage}/${arch}-tree/${file}")
      message(FATAL_ERROR "${build} did not install ${file}")
    endif()
    file(COPY "${stage}/${arch}-tree/${file}" DESTINATION "${root}/${arch}")
  endforeach()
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

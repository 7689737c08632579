# SPDX-License-Identifier: MIT
# Makes the Windows zips of one MinGW build (one width):
#
#   cmake -DBUILD_DIR=build/mingw64 -DARCH=x64 -DOUTPUT_DIR=out -P cmake/QuillmarkWindowsZip.cmake
#
# BUILD_DIR is one build of the library and the tool, with the compilers'
# win32 thread model (the toolchain files' default, the mingw presets),
# whose DLL can be loaded and freed for ever.
#
#   OUT/quillmark-<version>-windows-<arch>.zip, one folder of that name:
#     bin/Quillmark.dll, bin/quillmark.exe        stripped, each with a
#                                                 .gnu_debuglink to its .debug
#     lib/Quillmark.lib                           import library for MSVC's linker
#     lib/Quillmark.dll.a                         import library for MinGW
#     lib/quillmark.def                           the export definition of both
#     lib/cmake/Quillmark/, lib/pkgconfig/        find_package(Quillmark), pkg-config
#     include/quillmark/quillmark.h
#     README.md, LICENSE, CHANGELOG.md, docs/, python/  the documents, docs/man/
#                                                 quillmark(1) and libquillmark(3)
#                                                 as text
#   OUT/quillmark-<version>-windows-<arch>-debug.zip, the same folder with
#     bin/Quillmark.dll.debug and bin/quillmark.exe.debug: unzipped over the
#     first, a debugger finds them beside the binaries.
#
# The zips are reproducible: no time in the PE headers, members sorted,
# every member's time set to SOURCE_DATE_EPOCH (required), fixed modes.
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR ARCH OUTPUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be set: every member gets that time")
endif()
set(pe_format_x86 "pei-i386")
set(pe_format_x64 "pei-x86-64")
if(NOT DEFINED pe_format_${ARCH})
  message(FATAL_ERROR "ARCH is x86 or x64, not ${ARCH}")
endif()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
get_filename_component(OUTPUT_DIR "${OUTPUT_DIR}" ABSOLUTE)

load_cache("${BUILD_DIR}" READ_WITH_PREFIX build_ CMAKE_PROJECT_VERSION CMAKE_OBJCOPY CMAKE_STRIP
           CMAKE_OBJDUMP)
set(name "quillmark-${build_CMAKE_PROJECT_VERSION}-windows-${ARCH}")
set(stage "${OUTPUT_DIR}/${name}.stage")
set(root "${stage}/main/${name}")
set(debug_root "${stage}/debug/${name}")
file(REMOVE_RECURSE "${stage}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${root}")
# The documents at the top of the folder, where a Windows user looks, laid
# out as the install laid them out, so that their links hold.
file(GLOB documents RELATIVE "${root}/share/doc/quillmark" "${root}/share/doc/quillmark/*")
foreach(document IN LISTS documents)
  file(RENAME "${root}/share/doc/quillmark/${document}" "${root}/${document}")
endforeach()
file(REMOVE_RECURSE "${root}/share")

# quillmark.exe's reference is its manual page as text: a zip has no man(1).
set(required bin/Quillmark.dll bin/quillmark.exe lib/Quillmark.lib lib/Quillmark.dll.a
    lib/quillmark.def lib/cmake/Quillmark/QuillmarkConfig.cmake include/quillmark/quillmark.h
    LICENSE README.md CHANGELOG.md docs/windows.md docs/hosts.md docs/man/quillmark.1.txt
    docs/man/libquillmark.3.txt)
foreach(file IN LISTS required)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "${BUILD_DIR} did not install ${file}")
  endif()
endforeach()

# Debug data apart: keep it in .debug files, strip the binaries, link them.
file(MAKE_DIRECTORY "${debug_root}/bin")
foreach(binary Quillmark.dll quillmark.exe)
  run("${build_CMAKE_OBJDUMP}" -f "${root}/bin/${binary}")
  if(NOT run_output MATCHES "file format ${pe_format_${ARCH}}")
    message(FATAL_ERROR "${binary} of ${BUILD_DIR} is not ${pe_format_${ARCH}}:\n${run_output}")
  endif()
  # objcopy and strip write SOURCE_DATE_EPOCH, or else the time of day,
  # into a PE header they rewrite; 0 keeps it as the linker left it.
  set(binutils "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0)
  run(${binutils} "${build_CMAKE_OBJCOPY}" --only-keep-debug "${root}/bin/${binary}"
      "${debug_root}/bin/${binary}.debug")
  run(${binutils} "${build_CMAKE_STRIP}" --strip-all "${root}/bin/${binary}")
  # The link holds the file name and a CRC of the debug file.
  execute_process(COMMAND ${binutils} "${build_CMAKE_OBJCOPY}" "--add-gnu-debuglink=${binary}.debug"
                          "${root}/bin/${binary}"
                  WORKING_DIRECTORY "${debug_root}/bin" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not link ${binary} to its debug file")
  endif()
endforeach()

# zip_tree(DIR ZIP): every file below DIR, by scripts/zip_tree.py.
find_program(python3 python3 REQUIRED)
function(zip_tree dir zip)
  file(REMOVE "${zip}")
  run("${python3}" "${CMAKE_CURRENT_LIST_DIR}/../scripts/zip_tree.py" "${dir}" "${zip}")
endfunction()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
zip_tree("${stage}/main" "${OUTPUT_DIR}/${name}.zip")
zip_tree("${stage}/debug" "${OUTPUT_DIR}/${name}-debug.zip")
file(REMOVE_RECURSE "${stage}")
message(STATUS "wrote ${OUTPUT_DIR}/${name}.zip and ${name}-debug.zip")

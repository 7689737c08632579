# SPDX-License-Identifier: MIT
# Installing and packaging: the library, its header, the tool, a CMake
# package (find_package(Quillmark CONFIG) -> Quillmark::quillmark), a
# pkg-config file and the manual pages, each file in one component:
#   runtime      the shared library; on Windows the DLL
#   development  header, development link or archive, import libraries,
#                CMake and pkg-config files, libquillmark(3)
#   tool         the quillmark tool and quillmark(1)
#   docs         share/doc/quillmark: README.md, LICENSE, CHANGELOG.md and
#                the pages README links to, laid out as in the source, the
#                manual pages as text in docs/man/, each link made to lead
#                to what was installed
# The Debian packages (scripts/debian, built by scripts/package.sh) split
# the same install the same way; the Windows zips are made from it by
# QuillmarkWindowsZip.cmake.
include(CMakePackageConfigHelpers)

# Where the CMake package files go, below the prefix.
set(QUILLMARK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quillmark" CACHE STRING
    "Directory below the prefix for the CMake package files")

# The shared library links the static core privately and the static one
# carries its objects, so the exported target names only the library file
# and the header directory; nothing of the core is installed.
install(TARGETS quillmark EXPORT QuillmarkTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/include/quillmark/quillmark.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/quillmark" COMPONENT development)
if(TARGET quillmark_msvc_import_library)
  # Beside the GNU import library Quillmark.dll.a: the one MSVC's linker
  # takes, and the module definition both were made from.
  get_property(quillmark_msvc_import_library GLOBAL PROPERTY QUILLMARK_MSVC_IMPORT_LIBRARY)
  install(FILES "${quillmark_msvc_import_library}" "${PROJECT_SOURCE_DIR}/src/module/quillmark.def"
          DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
endif()
if(TARGET quillmark_cli)
  install(TARGETS quillmark_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
endif()

install(EXPORT QuillmarkTargets NAMESPACE Quillmark::
        DESTINATION "${QUILLMARK_INSTALL_CMAKEDIR}" FILE QuillmarkTargets.cmake
        COMPONENT development)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/QuillmarkConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/QuillmarkConfig.cmake"
  INSTALL_DESTINATION "${QUILLMARK_INSTALL_CMAKEDIR}")
# Same major version: 1.x readers read what 1.y wrote.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/QuillmarkConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/QuillmarkConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/QuillmarkConfigVersion.cmake"
        DESTINATION "${QUILLMARK_INSTALL_CMAKEDIR}" COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so the
# installed tree can be moved (and `cmake --install --prefix` works).
set(quillmark_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH quillmark_pc_to_prefix "/${quillmark_pc_dir}" "/")
string(REGEX REPLACE "/$" "" quillmark_pc_to_prefix "${quillmark_pc_to_prefix}")
set(QUILLMARK_PC_PREFIX "\${pcfiledir}/${quillmark_pc_to_prefix}")
# A static library brings the C++ run-time it needs for `pkg-config
# --static`: the C++ compiler's implicit libraries that C does not link.
set(QUILLMARK_PC_LIBS_PRIVATE "")
if(QUILLMARK_LIBRARY_TYPE STREQUAL "STATIC")
  set(quillmark_private_libs ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_ITEM quillmark_private_libs ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
  list(APPEND quillmark_private_libs ${CMAKE_DL_LIBS})
  list(REMOVE_DUPLICATES quillmark_private_libs)
  list(TRANSFORM quillmark_private_libs PREPEND "-l")
  list(JOIN quillmark_private_libs " " QUILLMARK_PC_LIBS_PRIVATE)
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/quillmark.pc.in" "${PROJECT_BINARY_DIR}/package/quillmark.pc"
               @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/quillmark.pc" DESTINATION "${quillmark_pc_dir}"
        COMPONENT development)

# The documents, laid out below share/doc/quillmark as in the source tree so
# that their links to each other hold: README and what it links to, but the
# map of the source, which is of no use without it.
set(quillmark_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/quillmark")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
              "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
        DESTINATION "${quillmark_docdir}" COMPONENT docs)
install(FILES "${PROJECT_SOURCE_DIR}/docs/windows.md" "${PROJECT_SOURCE_DIR}/docs/hosts.md"
              "${PROJECT_SOURCE_DIR}/docs/reliability.md" "${PROJECT_SOURCE_DIR}/docs/performance.md"
              "${PROJECT_SOURCE_DIR}/docs/packaging.md"
        DESTINATION "${quillmark_docdir}/docs" COMPONENT docs)
install(FILES "${PROJECT_SOURCE_DIR}/python/README.md" DESTINATION "${quillmark_docdir}/python"
        COMPONENT docs)

# The manual pages as text, the reference where man(1) reads no page (the
# Windows zips) and beside the rest of the documents. Built wherever scdoc
# and groff are, a cross build too.
find_program(QUILLMARK_SCDOC scdoc DOC "scdoc, which turns the manual page sources into roff")
find_program(QUILLMARK_GROFF groff DOC "groff, which turns the manual pages into text")
set(QUILLMARK_TEXT_MANPAGES "")
if(QUILLMARK_SCDOC AND QUILLMARK_GROFF)
  set(quillmark_text_pages libquillmark.3)
  if(TARGET quillmark_cli)
    list(APPEND quillmark_text_pages quillmark.1)
  endif()
  foreach(page IN LISTS quillmark_text_pages)
    set(source "${PROJECT_SOURCE_DIR}/docs/man/${page}.scd")
    set(text "${PROJECT_BINARY_DIR}/docs/man/${page}.txt")
    add_custom_command(OUTPUT "${text}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/docs/man"
      COMMAND "${CMAKE_COMMAND}" "-DSCDOC=${QUILLMARK_SCDOC}" "-DGROFF=${QUILLMARK_GROFF}"
              "-DSOURCE=${source}" "-DTEXT=${text}"
              -P "${PROJECT_SOURCE_DIR}/cmake/QuillmarkTextManPage.cmake"
      DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/QuillmarkTextManPage.cmake"
      COMMENT "Manual page ${page} as text" VERBATIM)
    list(APPEND QUILLMARK_TEXT_MANPAGES "${text}")
  endforeach()
  add_custom_target(quillmark_text_manpages ALL DEPENDS ${QUILLMARK_TEXT_MANPAGES})
  install(FILES ${QUILLMARK_TEXT_MANPAGES} DESTINATION "${quillmark_docdir}/docs/man" COMPONENT docs)
else()
  message(STATUS "No scdoc or groff (Debian: scdoc, groff-base): the documents are installed "
                 "without the manual pages as text")
endif()

# Last, once the documents are in place: their links then lead only to what
# was installed beside them (cmake/QuillmarkShippedReadme.cmake).
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
                          \"-DDIR=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${quillmark_docdir}\"
                          -P \"${PROJECT_SOURCE_DIR}/cmake/QuillmarkShippedReadme.cmake\"
                  RESULT_VARIABLE quillmark_rc)
  if(NOT quillmark_rc EQUAL 0)
    message(FATAL_ERROR \"the installed documents' links could not be made to fit what was installed\")
  endif()" COMPONENT docs)

# SPDX-License-Identifier: MIT
# The manual pages, built from their scdoc sources in docs/man and
# compressed as Debian ships them (gzip -9n: no file name or time in the
# header, so the same source gives the same bytes): quillmark(1) with the
# tool, and libquillmark(3), also installed as SetInfo(3) and GetInfo(3),
# with the development files. scdoc dates a page from SOURCE_DATE_EPOCH when
# it is set (scripts/package.sh sets it), otherwise from the build day.
find_program(QUILLMARK_SCDOC scdoc DOC "scdoc, which turns the manual page sources into roff")
find_program(QUILLMARK_GZIP gzip)
if(NOT QUILLMARK_SCDOC OR NOT QUILLMARK_GZIP)
  message(FATAL_ERROR "The manual pages need scdoc and gzip: install them (Debian: scdoc), "
                      "or configure with -DQUILLMARK_BUILD_MANPAGES=OFF.")
endif()

set(QUILLMARK_MAN_DIR "${PROJECT_BINARY_DIR}/man")
file(MAKE_DIRECTORY "${QUILLMARK_MAN_DIR}")
set(QUILLMARK_INSTALLED_MANPAGES "")
set(quillmark_man_outputs "")

# quillmark_man_page(NAME SECTION COMPONENT [ALIAS...]): builds NAME.SECTION
# and NAME.SECTION.gz from docs/man/NAME.SECTION.scd and installs the .gz,
# with each ALIAS.SECTION.gz as a symbolic link to it.
function(quillmark_man_page name section component)
  set(source "${PROJECT_SOURCE_DIR}/docs/man/${name}.${section}.scd")
  set(page "${QUILLMARK_MAN_DIR}/${name}.${section}")
  add_custom_command(OUTPUT "${page}" "${page}.gz"
    COMMAND "${CMAKE_COMMAND}" "-DSCDOC=${QUILLMARK_SCDOC}" "-DGZIP=${QUILLMARK_GZIP}"
            "-DSOURCE=${source}" "-DPAGE=${page}"
            -P "${PROJECT_SOURCE_DIR}/cmake/QuillmarkBuildManPage.cmake"
    DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/QuillmarkBuildManPage.cmake"
    COMMENT "Manual page ${name}(${section})" VERBATIM)
  set(destination "${CMAKE_INSTALL_MANDIR}/man${section}")
  install(FILES "${page}.gz" DESTINATION "${destination}" COMPONENT ${component})
  set(installed "${destination}/${name}.${section}.gz")
  foreach(alias IN LISTS ARGN)
    file(CREATE_LINK "${name}.${section}.gz" "${QUILLMARK_MAN_DIR}/${alias}.${section}.gz" SYMBOLIC)
    install(FILES "${QUILLMARK_MAN_DIR}/${alias}.${section}.gz" DESTINATION "${destination}"
            COMPONENT ${component})
    list(APPEND installed "${destination}/${alias}.${section}.gz")
  endforeach()
  set(QUILLMARK_INSTALLED_MANPAGES ${QUILLMARK_INSTALLED_MANPAGES} ${installed} PARENT_SCOPE)
  set(quillmark_man_outputs ${quillmark_man_outputs} "${page}.gz" PARENT_SCOPE)
endfunction()

quillmark_man_page(libquillmark 3 development SetInfo GetInfo)
set(QUILLMARK_LIBRARY_MANPAGE "${QUILLMARK_MAN_DIR}/libquillmark.3")
if(TARGET quillmark_cli)
  quillmark_man_page(quillmark 1 tool)
  set(QUILLMARK_TOOL_MANPAGE "${QUILLMARK_MAN_DIR}/quillmark.1")
endif()
add_custom_target(quillmark_manpages ALL DEPENDS ${quillmark_man_outputs})

# The manual pages and the documents installed beside the programs, and the
# two packages CPack makes of them:
#   vantrel_<version>_amd64.deb     the Linux programs in /usr, as Debian lays
#                                   them out (cmake --build and cpack -G DEB)
#   vantrel-<version>-win64.zip     the Windows programs with their documents
#                                   in one folder (-G ZIP)
# A Linux build makes the zip from a Windows build of its own, in windows/
# under its build folder, when VANTREL_PACKAGE_WINDOWS is on (the package
# preset), so that one cpack run makes both.
set(CPACK_PACKAGE_CONTACT "vantrel developers <dev@vantrel.invalid>")
set(_docs_script ${PROJECT_SOURCE_DIR}/cmake/docs.cmake)
set(_docs_dir ${PROJECT_BINARY_DIR}/docs)

# The manual pages carry the project's version on their title line.
set(_manuals vantrel.1 vantrel-db.1)
foreach(_page ${_manuals})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${_page} ${_docs_dir}/${_page} @ONLY)
endforeach()

# One document made from another by docs.cmake: MODE, source, output.
set(_docs_outputs)
function(vantrel_document mode source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DIN=${source} -DOUT=${output} -DGROFF=${VANTREL_GROFF}
            -DMAINTAINER=${CPACK_PACKAGE_CONTACT} -P ${_docs_script}
    DEPENDS ${source} ${_docs_script}
    VERBATIM)
  set(_docs_outputs ${_docs_outputs} ${output} PARENT_SCOPE)
endfunction()

if(NOT WIN32)
  # Debian's layout: compressed manual pages, the licence as the package's
  # copyright file, the change log as a Debian change log, compressed
  # (changelog.gz: CHANGELOG.md in that form), the example menu, the
  # completion where bash finds it, and the overrides that tell lintian why
  # its rule does not fit.
  foreach(_page ${_manuals})
    vantrel_document(gzip ${_docs_dir}/${_page} ${_docs_dir}/${_page}.gz)
    install(FILES ${_docs_dir}/${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  vantrel_document(debian-changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_docs_dir}/changelog.gz)
  add_custom_target(docs ALL DEPENDS ${_docs_outputs})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  install(FILES ${_docs_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/menu/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/menu)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/vantrel-db.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantrel-db)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/vantrel.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantrel)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vantrel)
else()
  # One folder to unpack beside the menu folder: the programs (installed in
  # the folder itself, see CMAKE_INSTALL_BINDIR), their documents as
  # Windows reads text, with CRLF line ends, and the example menu. The
  # manual pages are rendered by the build machine's groff.
  find_program(VANTREL_GROFF groff REQUIRED)
  # README.txt is a short text of its own for a Windows user, not the
  # Markdown README, which opens with building on Debian.
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt ${_docs_dir}/windows-readme.txt @ONLY)
  vantrel_document(crlf ${_docs_dir}/windows-readme.txt ${_docs_dir}/README.txt)
  install(FILES ${_docs_dir}/README.txt DESTINATION .)
  foreach(_doc LICENSE CHANGELOG.md)
    get_filename_component(_name ${_doc} NAME_WE)
    vantrel_document(crlf ${PROJECT_SOURCE_DIR}/${_doc} ${_docs_dir}/${_name}.txt)
    install(FILES ${_docs_dir}/${_name}.txt DESTINATION .)
  endforeach()
  foreach(_page ${_manuals})
    get_filename_component(_name ${_page} NAME_WE)
    vantrel_document(manual ${_docs_dir}/${_page} ${_docs_dir}/${_name}.txt)
    install(FILES ${_docs_dir}/${_name}.txt DESTINATION .)
  endforeach()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/menu/ DESTINATION example)
  add_custom_target(docs ALL DEPENDS ${_docs_outputs})
endif()

# ---- the packages -----------------------------------------------------------

set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR vantrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

# Debian: section utils, what apt show prints, and the dependencies that
# dpkg-shlibdeps finds in the programs: none where they are linked whole.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The completions need bash-completion's helpers; the programs do not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vantrel keeps the menu files of the Talverin menu system: it lists the
submenus stored in a menu table, deletes one, or packs the table and
rebuilds its index, without losing a record when the disk fills or the
run is stopped. It signs the operator on against the menu system's users
file and works on that user's own menu files.

vantrel-db shows what is inside the table (.DBF), index (.NDX) and users
files, checks that an index fits its table, and carries out the engines'
calls from a script.")
if(VANTREL_LINKS_STATIC)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

Both programs are linked statically: they need no library of the system,
and keep working where they are copied.")
endif()

# Windows: the archive of one folder named after it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vantrel-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(_windows_dir ${PROJECT_BINARY_DIR}/windows)
  option(VANTREL_PACKAGE_WINDOWS "Also build the Windows programs (mingw-w64) for the zip package" OFF)
  if(VANTREL_PACKAGE_WINDOWS)
    # The Windows programs, from the same sources with the same build-time
    # constants, built whenever this build is; no tests, so no GoogleTest.
    include(ExternalProject)
    ExternalProject_Add(windows-programs
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${_windows_dir}
      CMAKE_ARGS --no-warn-unused-cli
      CMAKE_CACHE_ARGS
        -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
        -DVANTREL_TESTS:BOOL=OFF
        -DVANTREL_WERROR:BOOL=${VANTREL_WERROR}
        -DVANTREL_SCRAMBLE_SEED:STRING=${VANTREL_SCRAMBLE_SEED}
        -DVANTREL_SCRAMBLE_FACTOR:STRING=${VANTREL_SCRAMBLE_FACTOR}
        -DVANTREL_NAME_ALPHABET:STRING=${VANTREL_NAME_ALPHABET}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
    list(APPEND CPACK_GENERATOR ZIP)
  endif()
  # Read by cpack for each generator: the zip is made of the Windows build.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackPerGenerator.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
    "if(CPACK_GENERATOR STREQUAL \"ZIP\")\n"
    "  set(CPACK_INSTALL_CMAKE_PROJECTS \"${_windows_dir};vantrel;ALL;/\")\n"
    "  set(CPACK_PACKAGE_FILE_NAME \"vantrel-${PROJECT_VERSION}-win64\")\n"
    "  set(CPACK_PACKAGING_INSTALL_PREFIX /)\n"
    "endif()\n")
endif()

include(CPack)

# Installation and packages: the program and its companion krd418-inspect, their manual pages
# krd418(1) and krd418-inspect(1) and the bundled sample,
# laid out with GNUInstallDirs. CPack makes a Debian package on Linux and a zip file for the
# Windows cross build. The version is the one given to project() in the top CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS krd418 krd418-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian wants manual pages compressed with gzip -9n (no name or time stamp, so the package
# is the same from build to build); Windows users get the plain page. The Japanese page
# (UTF-8) goes where man looks for a Japanese locale's pages.
find_program(KRD418_GZIP gzip)
set(KRD418_MAN_PAGES)
foreach(page "krd418.1" "krd418-inspect.1" "ja/krd418.1")
  get_filename_component(language "${page}" DIRECTORY)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(destination ${CMAKE_INSTALL_MANDIR}/man1)
  if(language)
    set(destination ${CMAKE_INSTALL_MANDIR}/${language}/man1)
  endif()
  if(NOT WIN32 AND KRD418_GZIP)
    set(build_copy ${PROJECT_BINARY_DIR}/man/${page})
    get_filename_component(build_folder "${build_copy}" DIRECTORY)
    add_custom_command(
      OUTPUT ${build_copy}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${build_folder}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${build_copy}
      COMMAND ${KRD418_GZIP} -9 -n -f ${build_copy}
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND KRD418_MAN_PAGES ${build_copy}.gz)
    install(FILES ${build_copy}.gz DESTINATION ${destination})
  else()
    install(FILES ${source} DESTINATION ${destination})
  endif()
endforeach()
if(KRD418_MAN_PAGES)
  add_custom_target(krd418_man_page ALL DEPENDS ${KRD418_MAN_PAGES})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/examples/sample.ebc ${PROJECT_SOURCE_DIR}/examples/sample.sjis
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(KRD418_PACKAGE_CONTACT
    "krd418 maintainers <maintainers@users.noreply.c-seed-9a99f73c.example>"
    CACHE STRING "Maintainer named in the packages, as Name <address>")

set(CPACK_PACKAGE_NAME krd418)
set(CPACK_PACKAGE_VENDOR "krd418 maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KRD418_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, in lines of at most 80 characters as Debian wants.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "krd418 reads a file of fixed-length records in Japanese EBCDIC, as written"
  "on a mainframe, and writes one Shift_JIS byte stream for batch jobs."
  "Single bytes (Latin letters, digits, half-width katakana) are translated one"
  "for one; in records marked 22D, the fields named on the command line hold"
  "JIS X 0208 characters and become Shift_JIS; packed-decimal numbers are"
  "copied unchanged.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KRD418_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps (from dpkg-dev) reads the libraries the program links; without it the
# package names them itself.
find_program(KRD418_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KRD418_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)

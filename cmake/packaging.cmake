# Installation and packages: the program and its companion krd418-inspect, their manual pages
# krd418(1) and krd418-inspect(1) and the bundled sample,
# laid out with GNUInstallDirs. CPack makes a Debian package on Linux and a zip file for the
# Windows cross build. The version is the one given to project() in the top CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS krd418 krd418-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian wants manual pages compressed with gzip -9n (no name or time stamp, so the package
# is the same from build to build); Windows users get the plain page.
set(KRD418_MAN_DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
find_program(KRD418_GZIP gzip)
foreach(page krd418 krd418-inspect)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  if(NOT WIN32 AND KRD418_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}.1
      COMMAND ${KRD418_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/${page}.1
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}.1"
      VERBATIM)
    add_custom_target(${page}_man_page ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${KRD418_MAN_DESTINATION})
  else()
    install(FILES ${source} DESTINATION ${KRD418_MAN_DESTINATION})
  endif()
endforeach()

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

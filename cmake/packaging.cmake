# Installation and packages: the program, its manual page krd418(1) and the bundled sample,
# laid out with GNUInstallDirs. CPack makes a Debian package on Linux and a zip file for the
# Windows cross build. The version is the one given to project() in the top CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS krd418 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian wants manual pages compressed with gzip -9n (no name or time stamp, so the package
# is the same from build to build); Windows users get the plain page.
set(KRD418_MAN_SOURCE ${PROJECT_SOURCE_DIR}/man/krd418.1)
set(KRD418_MAN_DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
find_program(KRD418_GZIP gzip)
if(NOT WIN32 AND KRD418_GZIP)
  set(KRD418_MAN_PAGE ${PROJECT_BINARY_DIR}/man/krd418.1.gz)
  add_custom_command(
    OUTPUT ${KRD418_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${KRD418_MAN_SOURCE} ${PROJECT_BINARY_DIR}/man/krd418.1
    COMMAND ${KRD418_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/krd418.1
    DEPENDS ${KRD418_MAN_SOURCE}
    COMMENT "Compressing the manual page krd418.1"
    VERBATIM)
  add_custom_target(krd418_man_page ALL DEPENDS ${KRD418_MAN_PAGE})
else()
  set(KRD418_MAN_PAGE ${KRD418_MAN_SOURCE})
endif()
install(FILES ${KRD418_MAN_PAGE} DESTINATION ${KRD418_MAN_DESTINATION})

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
# dpkg-shlibdeps (from dpkg-dev) reads the libraries the program links; without it, and in
# a cross build (whose libraries dpkg does not know as the target's), the package names
# them itself.
find_program(KRD418_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KRD418_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
# CPack would take the architecture of the build machine.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

include(CPack)

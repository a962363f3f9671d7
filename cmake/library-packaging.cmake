# The library's Debian packages, beside the programs' one: libkrd418-0 (the shared library),
# libkrd418-dev (header, static library, pkg-config and CMake files) and python3-krd418 (the
# Python package). Their files are install components of their own (library/CMakeLists.txt);
# the programs' package, made by CPack as one piece, takes only the unnamed component, and
# these three come from a second CPack run over the same configuration, one package a
# component (.ci/library-package.sh):
#   cpack -G DEB -D CPACK_DEB_COMPONENT_INSTALL=ON
#         -D "CPACK_COMPONENTS_ALL=libkrd418;libkrd418-dev;python3-krd418"
#         -D "CPACK_INSTALL_CMAKE_PROJECTS=<build folder>;krd418;ALL;/"
#         -D CPACK_PACKAGE_DESCRIPTION_SUMMARY=
# (without the programs' summary, which CPack would put before each package's own).
# Included by cmake/packaging.cmake before CPack, after the Debian changelog and copyright
# file are made.
if(NOT TARGET krd418_shared OR WIN32)
  return()
endif()

set(KRD418_LIBRARY_COMPONENTS libkrd418 libkrd418-dev python3-krd418)
# The programs' package installs the unnamed component alone; the second run names ALL.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

# Each package carries the copyright file and changelog in its own documentation folder.
foreach(component ${KRD418_LIBRARY_COMPONENTS})
  set(package ${component})
  if(component STREQUAL "libkrd418")
    set(package libkrd418-${PROJECT_VERSION_MAJOR})
  endif()
  install(FILES ${KRD418_CHANGELOG} ${KRD418_DEBIAN_DOC}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(KRD418_EXACT_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(KRD418_LIBRARY_PACKAGE libkrd418-${PROJECT_VERSION_MAJOR})

set(CPACK_DEBIAN_LIBKRD418_PACKAGE_NAME ${KRD418_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBKRD418_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIBKRD418_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBKRD418_PACKAGE_SHLIBDEPS ${CPACK_DEBIAN_PACKAGE_SHLIBDEPS})
set(CPACK_DEBIAN_LIBKRD418_DESCRIPTION "Converts fixed-length EBCDIC records to Shift_JIS (library)
libkrd418 is the conversion of the krd418 program as a C library: a job set up
from krd418's arguments, one-call and streaming conversion of records in
memory, stretches of a file converted apart, and a file converted with many
threads, with exactly the bytes krd418 writes.
.
This package holds the shared library.")
set(CPACK_DEBIAN_LIBKRD418_PACKAGE_CONTROL_EXTRA ${KRD418_DEBIAN_DOC}/triggers)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/libkrd418.triggers
               ${KRD418_DEBIAN_DOC}/triggers COPYONLY)
# The shlibs file that tells dpkg-shlibdeps which package holds libkrd418.so.0.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_LIBKRD418-DEV_PACKAGE_NAME libkrd418-dev)
set(CPACK_DEBIAN_LIBKRD418-DEV_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIBKRD418-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBKRD418-DEV_PACKAGE_DEPENDS "${KRD418_LIBRARY_PACKAGE} (= ${KRD418_EXACT_VERSION})")
set(CPACK_DEBIAN_LIBKRD418-DEV_DESCRIPTION "Converts fixed-length EBCDIC records to Shift_JIS (development files)
libkrd418 is the conversion of the krd418 program as a C library: a job set up
from krd418's arguments, one-call and streaming conversion of records in
memory, stretches of a file converted apart, and a file converted with many
threads, with exactly the bytes krd418 writes.
.
This package holds the header, the static library, the pkg-config file and
the CMake package (find_package(krd418)).")

set(CPACK_DEBIAN_PYTHON3-KRD418_PACKAGE_NAME python3-krd418)
set(CPACK_DEBIAN_PYTHON3-KRD418_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PYTHON3-KRD418_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3-KRD418_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3-KRD418_PACKAGE_DEPENDS
    "python3:any, ${KRD418_LIBRARY_PACKAGE} (>= ${KRD418_EXACT_VERSION})")
set(CPACK_DEBIAN_PYTHON3-KRD418_PACKAGE_SUGGESTS "python3-distributed")
set(CPACK_DEBIAN_PYTHON3-KRD418_DESCRIPTION "Converts fixed-length EBCDIC records to Shift_JIS (Python 3)
The Python package krd418 converts records as the krd418 program does, through
its C library: in memory, as a stream, or a file with many threads. Its module
krd418.dask splits one file into record-aligned ranges that the workers of a
Dask cluster convert, and writes the output complete or not at all.")

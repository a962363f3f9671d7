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
# The .deb files hold the library in the multiarch folder and the RPMs in lib64, so the
# library's run configures the build with the folder of each first (CMAKE_INSTALL_LIBDIR,
# and for the RPMs KRD418_PYTHON_DIR); .ci/library-package.sh does it, and the same with
# -G RPM -D CPACK_RPM_COMPONENT_INSTALL=ON makes the RPMs libkrd418, libkrd418-devel and
# python3-krd418.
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
# The loader's cache is refreshed through dpkg's ldconfig trigger, once when dpkg is done,
# and by no maintainer script: CPack writes a postinst and a postrm that run ldconfig for
# any library under /usr/lib, which cmake/deb-without-ldconfig-scripts.cmake takes out of
# the package again once it is built.
set(CPACK_DEBIAN_LIBKRD418_PACKAGE_CONTROL_EXTRA ${KRD418_DEBIAN_DOC}/triggers)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/libkrd418.triggers
               ${KRD418_DEBIAN_DOC}/triggers COPYONLY)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-without-ldconfig-scripts.cmake)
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

# The RPMs, for the RHEL-like systems the programs' RPM is for: the library in lib64 and the
# Python package under RHEL 9's python3.9 (KRD418_PYTHON_DIR at the RPM run). The shared
# library's package is named after its SONAME's number and runs ldconfig after it is
# installed and removed, as rpmlint asks.
set(KRD418_RPM_DESCRIPTION "libkrd418 is the conversion of the krd418 program as a C library: a job set up
from krd418's arguments, one-call and streaming conversion of records in
memory, stretches of a file converted apart, and a file converted with many
threads, with exactly the bytes krd418 writes.")
set(CPACK_RPM_LIBKRD418_PACKAGE_NAME ${KRD418_LIBRARY_PACKAGE})
set(CPACK_RPM_LIBKRD418_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/ldconfig.sh)
set(CPACK_RPM_LIBKRD418_POST_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/ldconfig.sh)
set(CPACK_RPM_LIBKRD418_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_LIBKRD418_PACKAGE_SUMMARY "Converts fixed-length EBCDIC records to Shift_JIS (library)")
set(CPACK_RPM_LIBKRD418_PACKAGE_GROUP "System Environment/Libraries")
set(CPACK_RPM_LIBKRD418_PACKAGE_DESCRIPTION "${KRD418_RPM_DESCRIPTION}

This package holds the shared library.")

set(CPACK_RPM_LIBKRD418-DEV_PACKAGE_NAME libkrd418-devel)
set(CPACK_RPM_LIBKRD418-DEV_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_LIBKRD418-DEV_PACKAGE_SUMMARY
    "Converts fixed-length EBCDIC records to Shift_JIS (development files)")
set(CPACK_RPM_LIBKRD418-DEV_PACKAGE_GROUP "Development/Libraries")
set(CPACK_RPM_LIBKRD418-DEV_PACKAGE_REQUIRES
    "${KRD418_LIBRARY_PACKAGE}%{?_isa} = ${PROJECT_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}, pkgconfig")
set(CPACK_RPM_LIBKRD418-DEV_PACKAGE_DESCRIPTION "${KRD418_RPM_DESCRIPTION}

This package holds the header, the static library, the pkg-config file and
the CMake package (find_package(krd418)).")

set(CPACK_RPM_PYTHON3-KRD418_PACKAGE_NAME python3-krd418)
set(CPACK_RPM_PYTHON3-KRD418_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PYTHON3-KRD418_PACKAGE_ARCHITECTURE noarch)
set(CPACK_RPM_PYTHON3-KRD418_PACKAGE_SUMMARY
    "Converts fixed-length EBCDIC records to Shift_JIS (Python 3)")
set(CPACK_RPM_PYTHON3-KRD418_PACKAGE_GROUP "Development/Languages")
set(CPACK_RPM_PYTHON3-KRD418_PACKAGE_REQUIRES
    "python(abi) = 3.9, ${KRD418_LIBRARY_PACKAGE} >= ${PROJECT_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}")
set(CPACK_RPM_PYTHON3-KRD418_PACKAGE_DESCRIPTION "The Python package krd418 converts records as the krd418 program does, through
its C library: in memory, as a stream, or a file with many threads. Its module
krd418.dask splits one file into record-aligned ranges that the workers of a
Dask cluster convert, and writes the output complete or not at all.")
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/lib64/pkgconfig /usr/lib64/cmake
     /usr/lib/python3.9 /usr/lib/python3.9/site-packages /usr/share/doc)
# rpmbuild strips static libraries of their debugging information, which rpmlint then
# misses: the packages' post-install steps are the system's own but that one.
string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "
%define __os_install_post /usr/lib/rpm/brp-compress %{_prefix}; /usr/lib/rpm/brp-elfperms; \
/usr/lib/rpm/brp-strip %{__strip}; /usr/lib/rpm/brp-strip-comment-note %{__strip} %{__objdump}; \
/usr/lib/rpm/brp-remove-la-files")

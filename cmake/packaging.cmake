# Installation and packages. On Linux the programs, their manual pages, the bundled sample,
# the job recipes and the shell completion are laid out with GNUInstallDirs, and CPack makes
# a Debian package and an RPM package of the same files. The few files one system's
# packages lay out their own way are in a component of that system: "debian" (the copyright
# file and changelog, zsh's vendor folder), which a plain `cmake --install` installs too, and
# "rpm" (the licence under share/licenses, zsh's site-functions), which only the RPM holds. The Windows build
# is laid out as one folder a Windows user can read: the programs at its top, each manual
# page as HTML and plain text, README.txt and LICENSE.txt, the sample and the job scripts in
# examples\; CPack makes a zip of it and cmake/msi.cmake an .msi of the same files. The
# version is the one given to project() in the top CMakeLists.txt.
include(GNUInstallDirs)

# Every program the packages carry, each with its manual page man/<program>.1.
set(KRD418_PROGRAMS krd418)
if(TARGET krd418-inspect)
  list(APPEND KRD418_PROGRAMS krd418-inspect)
endif()
if(TARGET krd418-parallel)
  list(APPEND KRD418_PROGRAMS krd418-parallel)
endif()
if(TARGET krd418-convert)
  list(APPEND KRD418_PROGRAMS krd418-convert)
endif()

# Who the packages name as their maintainer. Debian's tools take the packager from
# DEBFULLNAME and DEBEMAIL; without them the packages name a local build at an address in
# the reserved .invalid domain, which reaches nobody. Set this for packages handed on.
if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<")
  set(KRD418_DEFAULT_CONTACT "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(KRD418_DEFAULT_CONTACT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(KRD418_DEFAULT_CONTACT "krd418 local build <nobody@krd418.invalid>")
endif()
set(KRD418_PACKAGE_CONTACT "${KRD418_DEFAULT_CONTACT}"
    CACHE STRING "Maintainer named in the packages, as Name <address>")
message(STATUS "Packages name as maintainer: ${KRD418_PACKAGE_CONTACT}"
               " (set KRD418_PACKAGE_CONTACT to change it)")

set(KRD418_EXAMPLES ${PROJECT_SOURCE_DIR}/examples/sample.ebc
                    ${PROJECT_SOURCE_DIR}/examples/sample.sjis)

if(WIN32)
  install(TARGETS ${KRD418_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${KRD418_EXAMPLES} DESTINATION examples)

  # Text for Windows has CRLF line ends: Notepad before Windows 10 shows LF text as one line.
  # The job scripts have them in the source tree already (.gitattributes).
  set(KRD418_WINDOWS_TEXT ${PROJECT_BINARY_DIR}/windows)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
                 ${KRD418_WINDOWS_TEXT}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${KRD418_WINDOWS_TEXT}/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${KRD418_WINDOWS_TEXT}/README.txt ${KRD418_WINDOWS_TEXT}/LICENSE.txt
          DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/jobs/krd418-job.cmd
                ${PROJECT_SOURCE_DIR}/examples/jobs/krd418-job.ps1
          DESTINATION examples)

  # Each program's manual page as HTML and plain ASCII text, rendered by groff on the build
  # machine.
  find_program(KRD418_GROFF groff)
  if(KRD418_GROFF)
    foreach(page ${KRD418_PROGRAMS})
      set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
      set(html ${KRD418_WINDOWS_TEXT}/${page}.html)
      set(text ${KRD418_WINDOWS_TEXT}/${page}.txt)
      add_custom_command(
        OUTPUT ${html} ${text}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${KRD418_GROFF} -DPAGE=${source} -DHTML=${html}
                -DTEXT=${text} -P ${PROJECT_SOURCE_DIR}/cmake/render-manual.cmake
        DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/render-manual.cmake
        COMMENT "Rendering the manual page ${page}.1 as HTML and text"
        VERBATIM)
      add_custom_target(${page}_manual ALL DEPENDS ${html} ${text})
      list(APPEND KRD418_MANUALS ${page}_manual)
      install(FILES ${html} ${text} DESTINATION .)
    endforeach()
  else()
    message(WARNING "groff not found: the Windows packages will lack the manual "
                    "(apt-get install groff)")
  endif()
else()
  install(TARGETS ${KRD418_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KRD418_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # The README and the guide, every page in both languages, laid out as in the source tree so
  # the README's links into docs/ hold.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/README.ja.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  file(GLOB KRD418_GUIDE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  file(GLOB KRD418_GUIDE_JA CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/ja/*.md)
  install(FILES ${KRD418_GUIDE} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  install(FILES ${KRD418_GUIDE_JA} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/ja)

  # The scheduler recipes, where their own comments, the manual page and the README say they
  # are: share/krd418/jobs. The Windows scripts go with the Windows build only.
  set(KRD418_JOBS ${PROJECT_SOURCE_DIR}/examples/jobs)
  install(FILES ${KRD418_JOBS}/Makefile
                ${KRD418_JOBS}/krd418-convert.service
                ${KRD418_JOBS}/krd418-convert.timer
                ${KRD418_JOBS}/krd418.crontab
                ${KRD418_JOBS}/krd418_ok.sh
          DESTINATION ${CMAKE_INSTALL_DATADIR}/krd418/jobs)
  install(PROGRAMS ${KRD418_JOBS}/convert-all.sh ${KRD418_JOBS}/krd418-cron.sh
          DESTINATION ${CMAKE_INSTALL_DATADIR}/krd418/jobs)

  # Shell completion. bash-completion loads completions/<command> when <command> is first
  # completed, so the one file that serves every program is installed as krd418 and linked
  # to under each other program's name. zsh reads the #compdef line of _krd418, which names
  # them all; Debian's zsh looks in vendor-completions, that of RPM-based systems in
  # site-functions.
  set(KRD418_COMPLETION ${PROJECT_SOURCE_DIR}/packaging/completion)
  set(KRD418_BASH_COMPLETION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${KRD418_COMPLETION}/krd418.bash DESTINATION ${KRD418_BASH_COMPLETION}
          RENAME krd418)
  foreach(program ${KRD418_PROGRAMS})
    if(NOT program STREQUAL "krd418")
      file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/completion)
      file(CREATE_LINK krd418 ${PROJECT_BINARY_DIR}/completion/${program} SYMBOLIC)
      install(FILES ${PROJECT_BINARY_DIR}/completion/${program}
              DESTINATION ${KRD418_BASH_COMPLETION})
    endif()
  endforeach()
  install(FILES ${KRD418_COMPLETION}/_krd418
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT debian)
  install(FILES ${KRD418_COMPLETION}/_krd418
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/krd418 COMPONENT rpm EXCLUDE_FROM_ALL)

  # Debian wants manual pages and the changelog compressed with gzip -9n (no name or time
  # stamp, so the package is the same from build to build). A page under man/ja/ (UTF-8) goes
  # where man looks for a Japanese locale's pages. One target builds them all.
  find_program(KRD418_GZIP gzip)
  set(KRD418_MAN_PAGES)
  foreach(program ${KRD418_PROGRAMS})
    foreach(language "" "ja")
      set(page ${program}.1)
      set(destination ${CMAKE_INSTALL_MANDIR}/man1)
      if(language)
        set(page ${language}/${program}.1)
        set(destination ${CMAKE_INSTALL_MANDIR}/${language}/man1)
      endif()
      set(source ${PROJECT_SOURCE_DIR}/man/${page})
      if(NOT EXISTS ${source})
        continue()
      endif()
      if(KRD418_GZIP)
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
  endforeach()
  if(KRD418_MAN_PAGES)
    add_custom_target(krd418_man_page ALL DEPENDS ${KRD418_MAN_PAGES})
  endif()

  # The changelog and the copyright file are made when CMake configures, as they hold the
  # version and the maintainer, which are known then.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(KRD418_DEBIAN_DOC ${PROJECT_BINARY_DIR}/debian)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                 ${KRD418_DEBIAN_DOC}/changelog.Debian @ONLY)
  set(KRD418_CHANGELOG ${KRD418_DEBIAN_DOC}/changelog.Debian)
  # The RPM carries the same entries, in its own form: "* Mon Dec 14 2026 NAME <ADDRESS> -
  # VERSION", then each change as "- text", its further lines indented.
  file(STRINGS ${KRD418_CHANGELOG} KRD418_CHANGELOG_LINES)
  set(KRD418_RPM_CHANGELOG "")
  set(KRD418_RPM_CHANGES "")
  foreach(line IN LISTS KRD418_CHANGELOG_LINES)
    if(line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
      set(KRD418_ENTRY_VERSION "${CMAKE_MATCH_1}")
      set(KRD418_RPM_CHANGES "")
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND KRD418_RPM_CHANGES "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND KRD418_RPM_CHANGES "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.*)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      set(KRD418_ENTRY_HEAD "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4}")
      set(KRD418_ENTRY_TAIL "${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${KRD418_ENTRY_VERSION}")
      set(KRD418_ENTRY_DAY "${CMAKE_MATCH_3}")
      if(KRD418_ENTRY_DAY MATCHES "^[0-9]$") # this match replaces the CMAKE_MATCH_ values
        set(KRD418_ENTRY_DAY "0${KRD418_ENTRY_DAY}")
      endif()
      string(APPEND KRD418_RPM_CHANGELOG "${KRD418_ENTRY_HEAD} ${KRD418_ENTRY_DAY} "
             "${KRD418_ENTRY_TAIL}\n${KRD418_RPM_CHANGES}\n")
    endif()
  endforeach()
  if(KRD418_RPM_CHANGELOG STREQUAL "")
    message(FATAL_ERROR "packaging/debian/changelog: no entry read for the RPM's changelog")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/rpm/changelog "${KRD418_RPM_CHANGELOG}")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm/changelog)
  if(KRD418_GZIP)
    execute_process(COMMAND ${KRD418_GZIP} -9 -n -c ${KRD418_CHANGELOG}
                    OUTPUT_FILE ${KRD418_CHANGELOG}.gz COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND KRD418_CHANGELOG .gz)
  endif()
  # The copyright file carries LICENSE as Debian's format wants it: each line indented by
  # one space, and an empty line written as a lone dot.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE KRD418_LICENSE_TEXT)
  string(STRIP "${KRD418_LICENSE_TEXT}" KRD418_LICENSE_TEXT)
  string(REGEX REPLACE "\n\n" "\n.\n" KRD418_LICENSE_PARAGRAPHS "${KRD418_LICENSE_TEXT}")
  string(REGEX REPLACE "\n" "\n " KRD418_LICENSE_PARAGRAPHS " ${KRD418_LICENSE_PARAGRAPHS}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
                 ${KRD418_DEBIAN_DOC}/copyright @ONLY)
  install(FILES ${KRD418_CHANGELOG} ${KRD418_DEBIAN_DOC}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian)
endif()

set(CPACK_PACKAGE_NAME krd418)
set(CPACK_PACKAGE_VENDOR "the krd418 authors")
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
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  # Each generator takes the common files and its own system's component.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-components.cmake)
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
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
endif()

# The RPM package, for Red Hat Enterprise Linux and its rebuilds. rpmbuild names the
# libraries the programs need from their ELF headers, for a cross build's programs too.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/krd418/LICENSE")
# Folders the system's own packages own; the package owns only its own folders.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/man/ja /usr/share/man/ja/man1
    /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/zsh
    /usr/share/zsh/site-functions /usr/share/licenses)
# No /usr/lib/.build-id links: the package holds its own files only. The packager is the
# Debian package's maintainer.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define _build_id_links none\n%define packager ${KRD418_PACKAGE_CONTACT}")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|s390x)$")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()

include(${PROJECT_SOURCE_DIR}/cmake/library-packaging.cmake)
include(CPack)

if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/msi.cmake)
endif()

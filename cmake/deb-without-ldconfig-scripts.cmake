# Run by CPack after it builds packages (CPACK_POST_BUILD_SCRIPTS): takes the postinst and
# postrm that CPack writes into the shared library's .deb, which only run ldconfig, out of
# it again, since dpkg's ldconfig trigger (packaging/debian/libkrd418.triggers) does that
# once for all packages. Other packages are left as they are.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/libkrd418-[0-9]+_[^/]*\\.deb$")
    continue()
  endif()
  find_program(KRD418_DPKG_DEB dpkg-deb)
  if(NOT KRD418_DPKG_DEB)
    message(WARNING "dpkg-deb is missing: ${package} keeps CPack's ldconfig scripts")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/deb-without-ldconfig-scripts)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${KRD418_DPKG_DEB} --raw-extract ${package} ${tree}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND ${KRD418_DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${package}
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not pack ${package} again")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()

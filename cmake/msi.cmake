# The .msi of the Windows layout, built on Linux by wixl (Debian's wixl package, from
# msitools): cmake --build build/windows --target krd418_msi.
find_program(KRD418_WIXL wixl)
find_program(KRD418_WIXL_HEAT wixl-heat)
if(KRD418_WIXL AND KRD418_WIXL_HEAT)
  set(KRD418_MSI ${PROJECT_BINARY_DIR}/krd418-${PROJECT_VERSION}-x64.msi)
  set(KRD418_MSI_INPUTS ${KRD418_PROGRAMS} ${KRD418_MANUALS})
  add_custom_target(krd418_msi
    COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${PROJECT_BINARY_DIR} -DWIXL=${KRD418_WIXL}
            -DWIXL_HEAT=${KRD418_WIXL_HEAT} -DVERSION=${PROJECT_VERSION}
            -DWXS=${PROJECT_SOURCE_DIR}/packaging/windows/krd418.wxs -DMSI=${KRD418_MSI}
            -P ${PROJECT_SOURCE_DIR}/cmake/build-msi.cmake
    DEPENDS ${KRD418_MSI_INPUTS}
    COMMENT "Building krd418-${PROJECT_VERSION}-x64.msi with wixl"
    VERBATIM)
else()
  message(STATUS "wixl not found: no .msi target (apt-get install wixl)")
endif()

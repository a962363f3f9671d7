# Read by CPack for each generator: the package holds the files common to every system and
# the component of its own system (see packaging.cmake), never the other system's.
# The library's packages come from a run of their own that names its components (see
# cmake/library-packaging.cmake); that run is left as it is.
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 krd418_build)
list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 krd418_project)
list(GET CPACK_INSTALL_CMAKE_PROJECTS 2 krd418_component)
if(krd418_component STREQUAL "Unspecified")
  if(CPACK_GENERATOR STREQUAL "RPM")
    set(krd418_system rpm)
  else()
    set(krd418_system debian)
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${krd418_build};${krd418_project};Unspecified;/;${krd418_build};${krd418_project};${krd418_system};/")
endif()

# Read by CPack for each generator: the package holds the files common to every system and
# the component of its own system (see packaging.cmake), never the other system's.
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 krd418_build)
list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 krd418_project)
if(CPACK_GENERATOR STREQUAL "RPM")
  set(krd418_system rpm)
else()
  set(krd418_system debian)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${krd418_build};${krd418_project};Unspecified;/;${krd418_build};${krd418_project};${krd418_system};/")

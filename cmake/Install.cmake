# Installs libnorvane5.so with its SONAME links, the public headers, a CMake
# package (find_package(norvane5) gives norvane5::norvane5 and the loop
# adapters that were built: norvane5::glib, norvane5::qt, norvane5::fltk)
# and norvane5.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(NW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/norvane5)

install(TARGETS norvane5 EXPORT norvane5Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/norvane5 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT norvane5Targets NAMESPACE norvane5:: DESTINATION ${NW_CMAKE_DIR})

configure_package_config_file(cmake/norvane5Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/norvane5Config.cmake
  INSTALL_DESTINATION ${NW_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/norvane5ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/norvane5Config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/norvane5ConfigVersion.cmake
  DESTINATION ${NW_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so an install with
# `cmake --install --prefix` elsewhere still gives the right folders.
file(RELATIVE_PATH NW_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" NW_PC_UP "${NW_PC_UP}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(NW_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(NW_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/norvane5.pc.in ${CMAKE_CURRENT_BINARY_DIR}/norvane5.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/norvane5.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CPack: a Debian package of the Linux library (library, public headers,
# companions, CMake and pkg-config files, README) and, from the Windows
# build, a zip of the DLL, candev.def, the import libraries, the public
# headers, candev.exe and the README.
set(CPACK_PACKAGE_NAME candev)
set(CPACK_PACKAGE_VENDOR "candev developers")
set(CPACK_PACKAGE_CONTACT "candev developers <candev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The packages carry stripped binaries (candev.exe: 53 MB with its debugging
# information, under 3 MB without); the build tree keeps them whole.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # One install of these components into one tree, zipped whole: a
  # component-wise zip would list each folder once per component.
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  foreach(component IN ITEMS runtime headers mingw msvc tool docs)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${PROJECT_BINARY_DIR} ${PROJECT_NAME} ${component} /)
  endforeach()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime headers devel docs)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME candev)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "CAN bus analysis instrument device library\n libcandev.so with its public headers, the virtual instrument and receiver\n companion libraries, the CMake package and candev.pc.")
endif()

include(CPack)

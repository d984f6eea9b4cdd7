# CPack: the Debian packages of the Linux build (see below) and, from the Windows
# build, a zip of the DLL, candev.def, the import libraries, the public
# headers, candev.exe and the README.
set(CPACK_PACKAGE_NAME candev)
set(CPACK_PACKAGE_VENDOR "candev developers")
set(CPACK_PACKAGE_CONTACT "candev developers <candev-dev@lists.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The packages carry stripped binaries (candev.exe: 53 MB with its debugging
# information, under 3 MB without); the build tree keeps them whole.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  # One install of these components into one tree, zipped whole: a
  # component-wise zip would list each folder once per component.
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  foreach(component IN ITEMS runtime headers mingw msvc tool docs)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${PROJECT_BINARY_DIR} ${PROJECT_NAME} ${component} /)
  endforeach()
else()
  # Four Debian packages, one per component group: libcandev0 (the shared
  # library), libcandev-dev (headers, CMake and pkg-config files, the
  # companions), candev (the tool, its man page and completion, the README)
  # and python3-candev (the module and python-can's entry point).
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # Each package's synopsis is the first line of its description below.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENTS_ALL runtime headers devel tool docs)
  if(TARGET candev_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://candev.invalid/")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_SOURCE candev)
  set(candev_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

  set(CPACK_DEBIAN_LIB_PACKAGE_NAME libcandev0)
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # dpkg runs ldconfig once after the packages of a run, by this trigger.
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_LIB_DESCRIPTION "device library of a CAN bus analysis instrument
libcandev drives the instrument through its port: it sends frames with
injected errors and reads what the bus carried, each bit with its level.
This package holds the shared library.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcandev-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libcandev0 (= ${candev_deb_version})")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "device library of a CAN bus analysis instrument (development files)
The public headers of libcandev, its CMake package (find_package(candev))
and candev.pc, and the companions a host tests against without the
instrument: the virtual instrument, the network simulator, the receiver's
decoder and the frame encoder, as static libraries with their headers and
candev-companions.pc.")

  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME candev)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION "CAN frames bit by bit, bus timing words and captures
The candev command prints a CAN frame's bits and what an injected error does
to it, finds the SJA1000 timing words for a bit rate, decodes captures of a
logic analyser (sigrok sessions included), runs scenarios on a simulated
network and writes candump logs, pcap files, VCD waveforms and SVG diagrams.")

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-candev)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${CANDEV_PYTHON3_VERSION}~), python3 (<< ${CANDEV_PYTHON3_NEXT_VERSION}), python3-can")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "CAN bus analysis instrument from Python, and its python-can interface
The candev module reaches the instrument and its virtual instrument from
Python: frames and their bits, injected errors, decoding and scenarios.
It registers the interface candev with python-can, so that
can.Bus(interface='candev') opens the instrument.")

  # Each package's copyright and Debian changelog.
  set(CANDEV_DEB_VERSION ${candev_deb_version})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
  foreach(component_and_package IN ITEMS runtime/libcandev0 devel/libcandev-dev tool/candev python/python3-candev)
    string(REPLACE "/" ";" component_and_package ${component_and_package})
    list(GET component_and_package 0 component)
    list(GET component_and_package 1 package)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)

if(NOT WIN32)
  cpack_add_component_group(lib)
  cpack_add_component_group(dev)
  cpack_add_component_group(tool)
  cpack_add_component_group(python)
  cpack_add_component(runtime GROUP lib)
  cpack_add_component(headers GROUP dev)
  cpack_add_component(devel GROUP dev)
  cpack_add_component(tool GROUP tool)
  cpack_add_component(docs GROUP tool)
  cpack_add_component(python GROUP python)
endif()

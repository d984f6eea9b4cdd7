# Install rules: the library, its public headers, the companion libraries with
# their headers, the CMake package (candevConfig.cmake, version file, targets
# in the candev:: namespace), and for pkg-config candev.pc (the library) and
# candev-companions.pc (the companions, static, C++20).
# Components: runtime (the shared library or DLL), headers (the public ones),
# devel (companions, CMake package, pkg-config files), mingw (the DLL's GCC
# import library, libcandev.dll.a), msvc (candev.def and candev.lib), tool
# (candev; its man page and bash completion in tools/candev), docs (README),
# python (python/). The Debian packages group them: see CandevPackage.cmake.
include(CMakePackageConfigHelpers)

set(CANDEV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/candev)

# A shared library has an archive only on Windows: the DLL's import library.
install(TARGETS candev
        EXPORT candevTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT mingw)
install(TARGETS candev_headers candev_synth candev_receiver candev_network candev_simulator
        EXPORT candevTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/candev DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT headers FILES_MATCHING PATTERN "*.h")

# The companions' headers keep the paths they include each other by.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/simulator ${PROJECT_SOURCE_DIR}/network ${PROJECT_SOURCE_DIR}/receiver
                  ${PROJECT_SOURCE_DIR}/src/synth
        DESTINATION ${CANDEV_INSTALL_COMPANION_INCLUDEDIR} COMPONENT devel FILES_MATCHING PATTERN "*.h")

if(WIN32)
  get_target_property(candev_def candev CANDEV_DEF_FILE)
  get_target_property(candev_msvc_lib candev CANDEV_MSVC_IMPORT_LIBRARY)
  if(candev_def)
    install(FILES ${candev_def} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT msvc)
  endif()
  if(candev_msvc_lib)
    install(FILES ${candev_msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT msvc)
  endif()
endif()

install(EXPORT candevTargets NAMESPACE candev:: DESTINATION ${CANDEV_INSTALL_CMAKEDIR} COMPONENT devel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/candevConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/candevConfig.cmake
                              INSTALL_DESTINATION ${CANDEV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/candevConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/candevConfig.cmake ${PROJECT_BINARY_DIR}/candevConfigVersion.cmake
        DESTINATION ${CANDEV_INSTALL_CMAKEDIR} COMPONENT devel)

# pkg-config: paths relative to the file's own folder, so that the package
# works wherever it is installed or unpacked (the .deb's /usr included).
file(RELATIVE_PATH candev_pc_up /candev-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /candev-prefix)
set(candev_pc_prefix "\${pcfiledir}/${candev_pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/candev.pc.in ${PROJECT_BINARY_DIR}/candev.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/candev-companions.pc.in ${PROJECT_BINARY_DIR}/candev-companions.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/candev.pc ${PROJECT_BINARY_DIR}/candev-companions.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)

# The README's links go to docs/ beside it: the reference pages and pictures travel with it.
file(GLOB candev_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.svg ${PROJECT_SOURCE_DIR}/docs/*.json)
if(WIN32)
  set(candev_doc_dir .)
else()
  set(candev_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${candev_doc_dir} COMPONENT docs)
install(FILES ${candev_doc_pages} DESTINATION ${candev_doc_dir}/docs COMPONENT docs)
if(TARGET candev_cli)
  install(TARGETS candev_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

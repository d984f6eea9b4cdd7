# The DLL's export list as candev.def, and from it candev.lib, an import
# library in the Microsoft format that link.exe and lld-link take (MinGW's own
# libcandev.dll.a serves GCC hosts). Both land in the build's lib/ folder.
find_program(CANDEV_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)

function(candev_msvc_import_library target)
  set(def ${PROJECT_BINARY_DIR}/lib/candev.def)
  set(lib ${PROJECT_BINARY_DIR}/lib/candev.lib)
  target_link_options(${target} PRIVATE -Wl,--output-def,${def})
  if(NOT CANDEV_DLLTOOL)
    message(STATUS "llvm-dlltool not found: no candev.lib for the Microsoft linker")
    return()
  endif()
  # i386: the names in the .def file are undecorated (C linkage, __cdecl); the
  # tool gives the linker symbols their leading underscore and the loader the
  # plain name.
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CANDEV_DLLTOOL} -m i386 -d ${def} -D $<TARGET_FILE_NAME:${target}> -l ${lib}
                     VERBATIM)
  set_property(TARGET ${target} PROPERTY CANDEV_DEF_FILE ${def})
  set_property(TARGET ${target} PROPERTY CANDEV_MSVC_IMPORT_LIBRARY ${lib})
endfunction()

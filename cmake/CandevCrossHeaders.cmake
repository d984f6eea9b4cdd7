# For the MinGW cross build of candev.exe: CLI11, {fmt} (header-only mode)
# and nlohmann-json come from the build machine's Debian headers. Only those
# three folders are exposed, through symbolic links in one staging folder of
# the build tree; the rest of /usr/include stays out of the cross compiler's
# sight.
set(candev_staged ${PROJECT_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${candev_staged})
foreach(folder CLI fmt nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/setup installs it")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${candev_staged}/${folder} SYMBOLIC)
endforeach()

foreach(target CLI11::CLI11 fmt::fmt nlohmann_json::nlohmann_json)
  add_library(${target} INTERFACE IMPORTED)
  # SYSTEM: their own warnings are not the project's.
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${candev_staged}
                                             INTERFACE_INCLUDE_DIRECTORIES ${candev_staged})
endforeach()
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# For the MinGW cross build of candev.exe: CLI11, {fmt} and nlohmann-json
# come from the build machine's Debian headers. Only those three folders are
# exposed, through symbolic links in one staging folder of the build tree; the
# rest of /usr/include stays out of the cross compiler's sight. {fmt}'s
# compiled part is built once, from fmt_library.cpp, instead of in every file
# that formats (its header-only mode).
set(candev_staged ${PROJECT_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${candev_staged})
foreach(folder CLI fmt nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/setup installs it")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${candev_staged}/${folder} SYMBOLIC)
endforeach()

foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
  add_library(${target} INTERFACE IMPORTED)
  # SYSTEM: their own warnings are not the project's.
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${candev_staged}
                                             INTERFACE_INCLUDE_DIRECTORIES ${candev_staged})
endforeach()
add_library(candev_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp)
target_include_directories(candev_fmt SYSTEM PUBLIC ${candev_staged})
candev_warnings(candev_fmt)
add_library(fmt::fmt ALIAS candev_fmt)

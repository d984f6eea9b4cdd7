# candev_precompile_gtest(target): GoogleTest's header, which every test file
# includes, compiled once per test program instead of parsed again in each
# file. Only the program's files that include it take the precompiled header;
# its helpers compile as written.
function(candev_precompile_gtest target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(any OFF)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    file(STRINGS ${path} includes_gtest REGEX "^#include <gtest/gtest\\.h>")
    if(includes_gtest)
      set(any ON)
    else()
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(any)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()

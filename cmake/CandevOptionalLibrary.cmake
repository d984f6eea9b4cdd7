# candev_optional_library(TARGET NAME HEADER LIBRARY OPTION): links the
# library whose header and file are found (native builds only, never when
# cross-compiling) into TARGET, and defines CANDEV_HAVE_<NAME> to 1 or 0
# for its sources, so that they say the feature is not built in without it.
function(candev_optional_library target name header library option)
  set(found 0)
  if(${option} AND NOT CMAKE_CROSSCOMPILING)
    find_path(CANDEV_${name}_INCLUDE ${header})
    find_library(CANDEV_${name}_LIBRARY ${library})
    if(CANDEV_${name}_INCLUDE AND CANDEV_${name}_LIBRARY)
      set(found 1)
      target_include_directories(${target} SYSTEM PRIVATE ${CANDEV_${name}_INCLUDE})
      target_link_libraries(${target} PRIVATE ${CANDEV_${name}_LIBRARY})
    endif()
  endif()
  target_compile_definitions(${target} PRIVATE CANDEV_HAVE_${name}=${found})
  message(STATUS "candev: ${library} ${found} (1: found and used)")
endfunction()

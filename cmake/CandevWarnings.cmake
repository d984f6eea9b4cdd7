# Warning flags of every target of the project's own (not GoogleTest's); they
# are errors when CANDEV_WARNINGS_AS_ERRORS is on, as in every preset.
function(candev_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wundef)
  if(CANDEV_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

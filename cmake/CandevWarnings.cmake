# Warnings are errors for every target of the project's own (not for GoogleTest).
function(candev_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wundef -Werror)
endfunction()

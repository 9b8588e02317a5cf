# Warnings are errors in the project's own code.
function(qz_project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Warnings are errors for our own code; third-party headers come in as SYSTEM.
function(quorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wsign-conversion -Werror)
endfunction()

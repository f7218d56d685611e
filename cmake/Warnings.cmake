# Warnings are errors for our own code; third-party headers come in as SYSTEM.
# A package build with another compiler than the one this tree is tested with
# may meet new warnings: -DQUORV_WERROR=OFF keeps them warnings (debian/rules
# does so).
option(QUORV_WERROR "Treat compiler warnings as errors" ON)
function(quorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wsign-conversion)
  if(QUORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

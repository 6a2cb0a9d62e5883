# SPDX-License-Identifier: MIT
# Strict warnings for the project's own targets (not for the library's users).
function(tolvek_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Werror)
endfunction()

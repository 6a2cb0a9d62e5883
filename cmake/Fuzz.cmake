# SPDX-License-Identifier: MIT
# A libFuzzer target (clang only), under AddressSanitizer and
# UndefinedBehaviorSanitizer, any finding fatal.
function(tolvek_fuzz_target target)
  add_executable(${target} ${ARGN})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  tolvek_strict_warnings(${target})
endfunction()

# SPDX-License-Identifier: MIT
# Every target of the build runs under AddressSanitizer and UndefinedBehaviorSanitizer;
# any finding ends the process with an error.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

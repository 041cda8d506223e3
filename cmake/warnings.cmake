# Project-wide warning and sanitizer flags, applied to every target defined after this point.
add_compile_options(-Wall -Wextra -Wpedantic)
if(NURV_WERROR)
  add_compile_options(-Werror)
endif()
if(NURV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

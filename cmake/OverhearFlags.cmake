# Warning and sanitizer flags shared by every target of the project.
# Four-character codes ('PGET') are how the platform names messages and types.
add_compile_options(-Wall -Wextra -Wno-multichar)
if(OVERHEAR_WERROR)
  add_compile_options(-Werror)
endif()

if(OVERHEAR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(OVERHEAR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OVERHEAR_SANITIZE STREQUAL "none")
  message(FATAL_ERROR "OVERHEAR_SANITIZE must be none, address or thread")
endif()

# Warnings and sanitizers shared by every target of the project.
add_library(bootlayer_warnings INTERFACE)
target_compile_options(bootlayer_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(BOOTLAYER_WERROR)
  target_compile_options(bootlayer_warnings INTERFACE -Werror)
endif()

if(BOOTLAYER_USE_SANITIZER)
  add_compile_options(-fsanitize=${BOOTLAYER_USE_SANITIZER} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${BOOTLAYER_USE_SANITIZER})
  # clang 14 cannot emit the function-type check together with coverage instrumentation in
  # coroutines ("Cannot represent a difference across sections"); the fuzz build drops that check.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND BOOTLAYER_USE_SANITIZER MATCHES "fuzzer")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# Warnings are errors on our own code; third-party headers come in as system headers.
function(vorn_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=maybe-uninitialized -Wno-error=restrict -Wno-error=stringop-overflow)
endfunction()

if(VORN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

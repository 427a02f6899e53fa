# Warnings are errors on our own code; third-party headers come in as system headers.
function(vorn_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=maybe-uninitialized -Wno-error=restrict -Wno-error=stringop-overflow)
endfunction()

# A program of ours: strict warnings and the process allocator.
function(vorn_program target)
  vorn_strict(${target})
  target_link_libraries(${target} PRIVATE vorn_allocator)
endfunction()

if(VORN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are errors on our own code; third-party headers come in as system headers. GCC 12
# reports false overflows in inlined standard-library code at -O2, so those stay warnings.
function(vorn_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=maybe-uninitialized -Wno-error=restrict -Wno-error=stringop-overflow
    -Wno-error=array-bounds)
endfunction()

# One layer of the service libraries: the sources of the named folders below
# core/src, linked to what USES lists (the layers below and outside libraries).
function(vorn_layer target)
  cmake_parse_arguments(LAYER "" "" "FOLDERS;USES" ${ARGN})
  set(sources)
  foreach(folder IN LISTS LAYER_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/src/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(WIN32)  # the Windows facilities in place of the Linux forms (platform/windows/sources.cmake)
    list(REMOVE_ITEM sources ${VORN_WINDOWS_REPLACED_SOURCES})
    list(APPEND sources ${VORN_WINDOWS_SOURCES_${target}})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/core/src)
  if(WIN32)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/third_party)
  endif()
  target_link_libraries(${target} PUBLIC ${LAYER_USES})
  vorn_strict(${target})
  vorn_pch(${target})
endfunction()

# A program of ours: strict warnings and the process allocator.
function(vorn_program target)
  vorn_strict(${target})
  target_link_libraries(${target} PRIVATE vorn_allocator)
endfunction()

# UBSan's vptr check alone may continue past a report: it reads the object
# through a pipe, so in a process that has run out of descriptors (which one
# bridge test brings about on purpose) it reports every virtual call. The test
# runner sets halt_on_error=1, which still ends the program on any report; that
# test's bridge alone runs with halt_on_error=0.
if(VORN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -fsanitize-recover=vptr)
  add_link_options(-fsanitize=address,undefined)
endif()

# A program that hosts WebKitGTK keeps every check but UBSan's vptr: the web
# engine's JavaScript core, built without RTTI, calls shared-pointer code that
# the program exports, whose vptr check then finds no type and reports falsely.
# That code comes from the program's own objects, which the linker reads first.
function(vorn_sanitize_beside_webkit target)
  if(VORN_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

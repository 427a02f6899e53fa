# GoogleTest for the Windows build, and which test sources run there.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  target_compile_options(${lib} PRIVATE -w)  # its GTest:: names come with it
endforeach()

# Tests of the Linux stand-ins (Secret Service, /proc, XDG folders, the
# POSIX stand-in for Windows programs) and of Linux-only libraries (simdjson,
# mimalloc, libcurl, POSIX file modes and fifos) have no Windows form;
# everything else runs under Wine.
set(VORN_LINUX_ONLY_TEST_DIRS platform)
set(VORN_LINUX_ONLY_FAKES fakes/fake_windows_programs.cpp fakes/tls_front.cpp)  # the TLS front: OpenSSL
set(VORN_LINUX_ONLY_TESTS
  util/json_simd_test.cpp               # simdjson against the ordinary parser
  util/process_allocator_test.cpp       # mimalloc
  codex_app/proc_platform_test.cpp      # /proc
  codex_app/launch_test.cpp             # the POSIX stand-in for Windows programs
  commands/launch_commands_test.cpp     # the same
  install_win/install_test.cpp          # the same
  install_win/archive_test.cpp          # the libzip reader, its archives made with libzip (windows/offline_archive_test is the Windows reader's)
  install_win/runner_test.cpp           # the same
  install_win/packages_test.cpp         # the same
  catalog/builtin_models_test.cpp       # a shell-script stand-in for the Codex tool
  service/atomic_write_test.cpp         # POSIX file modes and umask
  service/file_read_test.cpp            # fifos
  service/http_client_reuse_test.cpp    # the TLS front (OpenSSL); the bridge's connection test covers WinHTTP's reuse
  service/secret_store_test.cpp         # POSIX file modes
  codex_config/startup_check_test.cpp   # a POSIX socket
  codex_app/location_test.cpp           # setenv
  bridge/server_descriptors_test.cpp    # POSIX descriptor limits and posix_spawn
  codex_config/interrupted_write_test.cpp  # a child killed mid-write (fork, kill)
  commands/shared_state_test.cpp        # POSIX child processes
)

# Leaves out of `srcs_var` the Linux-only tests of test folder `name`.
function(vorn_windows_test_sources name srcs_var)
  if(name IN_LIST VORN_LINUX_ONLY_TEST_DIRS)
    set(${srcs_var} "" PARENT_SCOPE)
    return()
  endif()
  set(kept "")
  foreach(src IN LISTS ${srcs_var})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${src})
    # tests/windows/shell is the window layer's own (tests/windows/shell/run);
    # fake_tool is a program the tool tests start, built on its own below.
    if(rel MATCHES "^windows/.*/" OR rel STREQUAL "windows/fake_tool.cpp")
      continue()
    endif()
    if(NOT rel IN_LIST VORN_LINUX_ONLY_TESTS)
      list(APPEND kept ${src})
    endif()
    if(rel IN_LIST VORN_WINDOWS_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set(${srcs_var} ${kept} PARENT_SCOPE)
endfunction()

# The test programs are most of the Windows build's units, each parsing
# GoogleTest, Boost.JSON and Asio again: compiled a few units at a time they
# build in a fraction of the time on a small machine.
# GCC takes the included units for headers and warns about their file-local
# types (-Wsubobject-linkage), which only matters in real headers.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
add_compile_options(-Wno-subobject-linkage)
# Units whose file-local helpers share a name with another unit's compile alone.
set(VORN_WINDOWS_UNITY_ALONE
  bridge/request_transform_test.cpp codex_config/toml_edit_test.cpp commands/one_click_test.cpp
  vorn_api/account_web_test.cpp vorn_api/records_test.cpp)

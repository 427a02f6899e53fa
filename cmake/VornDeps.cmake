if(WIN32)
  # --- Windows (mingw-w64 cross build, cmake/mingw-w64.cmake) ---------------
  # The system provides HTTP, hashing, randomness and processes
  # (platform/windows); from Debian come Boost's and toml++'s headers and
  # mingw's zlib. Boost.JSON and Boost.URL are compiled from their headers.
  find_package(Threads REQUIRED)
  find_package(ZLIB REQUIRED)
  set(VORN_WIN_INCLUDE ${CMAKE_BINARY_DIR}/win-include)
  file(MAKE_DIRECTORY ${VORN_WIN_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${VORN_WIN_INCLUDE}/boost SYMBOLIC)
  file(CREATE_LINK /usr/include/toml++ ${VORN_WIN_INCLUDE}/toml++ SYMBOLIC)
  add_library(vorn_win_headers INTERFACE)
  target_include_directories(vorn_win_headers SYSTEM INTERFACE ${VORN_WIN_INCLUDE})
  target_compile_definitions(vorn_win_headers INTERFACE TOML_HEADER_ONLY=1 BOOST_ALL_NO_LIB)
  add_library(vorn_boost STATIC ${PROJECT_SOURCE_DIR}/cmake/windows/boost_json.cpp
    ${PROJECT_SOURCE_DIR}/cmake/windows/boost_url.cpp)
  target_link_libraries(vorn_boost PUBLIC vorn_win_headers)
  target_link_libraries(vorn_boost PUBLIC ws2_32 mswsock)

  add_library(vorn_deps INTERFACE)
  target_link_libraries(vorn_deps INTERFACE vorn_boost ZLIB::ZLIB Threads::Threads
    ws2_32 mswsock winhttp bcrypt crypt32 advapi32 shell32 ole32 oleaut32 uuid comdlg32 userenv)
  target_compile_definitions(vorn_deps INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
  # The process allocator stays the system's here (no mingw mimalloc).
  add_library(vorn_allocator INTERFACE)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS json url)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(tomlplusplus CONFIG REQUIRED)
find_package(simdjson 3 CONFIG REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)

# What every layer of ours uses: Boost's headers, threads and the Boost settings.
# The other libraries are linked by the layers whose sources use them.
add_library(vorn_deps INTERFACE)
target_link_libraries(vorn_deps INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(vorn_deps INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

# The allocator every program of ours runs on. The bridge's request road is
# mostly building and dropping thousands of small JSON nodes, where glibc's
# allocator spent about as long in malloc and free as the conversion itself.
# Linked as a shared library it replaces malloc and operator new for the whole
# process. Sanitizer builds keep the sanitizer's own allocator.
add_library(vorn_allocator INTERFACE)
if(NOT VORN_SANITIZE)
  find_package(mimalloc 2.0 REQUIRED CONFIG)
  target_link_libraries(vorn_allocator INTERFACE mimalloc)
  target_compile_definitions(vorn_allocator INTERFACE VORN_MIMALLOC=1)
endif()

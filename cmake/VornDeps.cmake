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

if(WIN32)
  # --- Windows (cmake/mingw-w64.cmake) ---------------------------------------
  # The layers name the libraries their Linux sources use; here each name
  # stands for what replaces it: the system's own facility (WinHTTP for curl,
  # BCrypt for OpenSSL, the credential store for the Secret Service), zlib from
  # Debian's mingw package (under the ZIP reader), or nothing where the
  # replacement is compiled into the layer (Monocypher, the ordinary JSON
  # parser). platform/windows/sources.cmake says which sources replace which.
  include(${PROJECT_SOURCE_DIR}/platform/windows/sources.cmake)
  find_package(Threads REQUIRED)
  set(ZLIB_USE_STATIC_LIBS ON)  # the programs carry zlib inside, as they do their C++ runtime
  find_package(ZLIB REQUIRED)
  # Only Boost's and toml++'s headers are made visible: -I/usr/include would
  # bring in glibc's headers.
  set(VORN_WIN_INCLUDE ${CMAKE_BINARY_DIR}/win-include)
  file(MAKE_DIRECTORY ${VORN_WIN_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${VORN_WIN_INCLUDE}/boost SYMBOLIC)
  file(CREATE_LINK /usr/include/toml++ ${VORN_WIN_INCLUDE}/toml++ SYMBOLIC)
  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers SYSTEM INTERFACE ${VORN_WIN_INCLUDE})
  target_compile_definitions(Boost::headers INTERFACE BOOST_ALL_NO_LIB)
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
  # Debian ships no Windows Boost libraries: their compiled parts come from
  # Boost's one-file builds.
  add_library(vorn_boost_json STATIC ${PROJECT_SOURCE_DIR}/cmake/windows/boost_json.cpp)
  add_library(vorn_boost_url STATIC ${PROJECT_SOURCE_DIR}/cmake/windows/boost_url.cpp)
  target_link_libraries(vorn_boost_json PUBLIC Boost::headers)
  target_link_libraries(vorn_boost_url PUBLIC Boost::headers)
  add_library(Boost::json ALIAS vorn_boost_json)
  add_library(Boost::url ALIAS vorn_boost_url)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  target_compile_definitions(tomlplusplus::tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
  target_link_libraries(tomlplusplus::tomlplusplus INTERFACE Boost::headers)
  foreach(name CURL::libcurl OpenSSL::Crypto simdjson::simdjson PkgConfig::SODIUM PkgConfig::LIBZIP
               PkgConfig::BROTLI PkgConfig::SECRET)
    add_library(${name} INTERFACE IMPORTED)
  endforeach()
  target_link_libraries(CURL::libcurl INTERFACE winhttp ZLIB::ZLIB)
  target_link_libraries(OpenSSL::Crypto INTERFACE bcrypt)
  target_link_libraries(PkgConfig::LIBZIP INTERFACE ZLIB::ZLIB)
  target_link_libraries(PkgConfig::SECRET INTERFACE advapi32 shell32 ole32 oleaut32 uuid comdlg32 userenv)
  # The embedded front end is unpacked by the vendored Brotli decoder (no mingw
  # package has one); the embedding tool runs on the build machine with its own.
  file(GLOB VORN_BROTLI_DEC_SOURCES ${PROJECT_SOURCE_DIR}/third_party/brotli/c/common/*.c
    ${PROJECT_SOURCE_DIR}/third_party/brotli/c/dec/*.c)
  add_library(vorn_brotli_dec STATIC ${VORN_BROTLI_DEC_SOURCES})
  target_include_directories(vorn_brotli_dec SYSTEM PUBLIC ${PROJECT_SOURCE_DIR}/third_party/brotli/c/include)
  target_compile_options(vorn_brotli_dec PRIVATE -w)
  target_link_libraries(PkgConfig::BROTLI INTERFACE vorn_brotli_dec)

  add_library(vorn_deps INTERFACE)
  target_link_libraries(vorn_deps INTERFACE Boost::headers Threads::Threads shell32)
  target_compile_definitions(vorn_deps INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
  # The process allocator stays the system's (no mingw build of mimalloc).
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

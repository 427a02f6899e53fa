# The Windows facilities: the system's own libraries (WinHTTP, BCrypt,
# processes and jobs), zlib from Debian's mingw package and the vendored
# Monocypher, each behind the interface its Linux form uses. Each goes into the
# service layer whose Linux source it replaces (vorn_layer in
# cmake/VornTargets.cmake); the rest of this folder is the platform library.
set(vorn_win ${CMAKE_CURRENT_LIST_DIR})
cmake_path(ABSOLUTE_PATH vorn_win NORMALIZE)
cmake_path(GET vorn_win PARENT_PATH vorn_platform_root)
cmake_path(GET vorn_platform_root PARENT_PATH vorn_root)
set(VORN_WINDOWS_SOURCES_vorn_toolkit
  ${vorn_win}/wide_text.cpp
  ${vorn_win}/digest_bcrypt.cpp
  ${vorn_win}/signature_monocypher.cpp
  ${vorn_win}/json_simd_off.cpp
  ${vorn_win}/program_arguments.cpp
  ${vorn_win}/links.cpp
  ${vorn_win}/temp_folders.cpp
  ${vorn_win}/charsets.cpp
  ${vorn_root}/third_party/monocypher/monocypher.c
  ${vorn_root}/third_party/monocypher/monocypher-ed25519.c
)
set(VORN_WINDOWS_SOURCES_vorn_service_core
  ${vorn_win}/shell_open.cpp
  ${vorn_win}/winhttp_session.cpp
  ${vorn_win}/winhttp_client.cpp
)
set(VORN_WINDOWS_SOURCES_vorn_bridge
  ${vorn_win}/winhttp_upstream.cpp
)
set(VORN_WINDOWS_SOURCES_vorn_integration
  ${vorn_win}/zip_reader.cpp
  ${vorn_win}/offline_archive_zip.cpp
  ${vorn_win}/tool_output_win.cpp
)
# The core's Linux forms these replace: left out of the Windows build.
set(VORN_WINDOWS_REPLACED_SOURCES
  ${vorn_root}/core/src/util/digest_openssl.cpp
  ${vorn_root}/core/src/util/signature_sodium.cpp
  ${vorn_root}/core/src/util/json_simd.cpp
  ${vorn_root}/core/src/util/program_arguments.cpp
  ${vorn_root}/core/src/util/links_posix.cpp
  ${vorn_root}/core/src/util/temp_folder_posix.cpp
  ${vorn_root}/core/src/util/charset_iconv.cpp
  ${vorn_root}/core/src/install_win/offline_archive.cpp
  ${vorn_root}/core/src/catalog/tool_output_posix.cpp
  ${vorn_root}/core/src/service/http_client.cpp
  ${vorn_root}/core/src/bridge/mod/upstream_curl.cpp
)
# The platform library: the facilities the platform interfaces name
# (credential store, known folders, Codex's processes, the file dialog).
file(GLOB VORN_WINDOWS_PLATFORM_SOURCES CONFIGURE_DEPENDS ${vorn_win}/*.cpp)
list(REMOVE_ITEM VORN_WINDOWS_PLATFORM_SOURCES ${VORN_WINDOWS_SOURCES_vorn_toolkit}
  ${VORN_WINDOWS_SOURCES_vorn_service_core} ${VORN_WINDOWS_SOURCES_vorn_bridge} ${VORN_WINDOWS_SOURCES_vorn_integration})
# Vendored sources keep their own style; our warnings are not theirs to meet.
# They are C: the layer's precompiled C++ headers are not for them.
set_source_files_properties(${vorn_root}/third_party/monocypher/monocypher.c
  ${vorn_root}/third_party/monocypher/monocypher-ed25519.c DIRECTORY ${vorn_root}
  PROPERTIES COMPILE_OPTIONS -w SKIP_PRECOMPILE_HEADERS ON)

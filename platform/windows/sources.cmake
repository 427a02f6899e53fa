# The Windows facilities: the system's own libraries (WinHTTP, BCrypt, CNG
# processes and jobs), zlib from Debian's mingw package and the vendored
# Monocypher, each behind the interface its Linux form uses.
set(VORN_WINDOWS_FACILITY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/digest_bcrypt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature_monocypher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_archive_zip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_output_win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winhttp_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winhttp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winhttp_upstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../third_party/monocypher/monocypher.c
  ${CMAKE_CURRENT_LIST_DIR}/../../third_party/monocypher/monocypher-ed25519.c
)
# The core's Linux forms these replace: left out of the Windows build.
set(VORN_WINDOWS_REPLACED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../core/src/util/digest_openssl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../core/src/util/signature_sodium.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../core/src/install_win/offline_archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../core/src/catalog/tool_output_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../core/src/service/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../core/src/bridge/mod/upstream_curl.cpp
)
# What they link; the include folder reaches third_party/monocypher.
set(VORN_WINDOWS_FACILITY_LIBRARIES winhttp bcrypt z ws2_32)
set(VORN_WINDOWS_FACILITY_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/../../third_party)

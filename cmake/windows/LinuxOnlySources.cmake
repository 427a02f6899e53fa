# Core sources built on Linux only: each calls a library Debian has no Windows
# build of, behind a declaration (a "platform seam" in its header) whose
# Windows definition comes from platform/windows (platform/windows/sources.cmake).
set(VORN_LINUX_ONLY_CORE_SOURCES
  ${PROJECT_SOURCE_DIR}/core/src/util/json_simd.cpp             # simdjson; json_simd_off.cpp declines instead
  ${PROJECT_SOURCE_DIR}/core/src/util/encoding_openssl.cpp      # OpenSSL: SHA-256, random bytes
  ${PROJECT_SOURCE_DIR}/core/src/service/http_client.cpp        # libcurl: make_curl_http_client
  ${PROJECT_SOURCE_DIR}/core/src/install_win/offline_archive.cpp  # libzip: open_offline_package
  ${PROJECT_SOURCE_DIR}/core/src/catalog/tool_output_posix.cpp  # posix_spawn: run_tool_for_output
)

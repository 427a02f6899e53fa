#pragma once
// The Windows window's start-up script as it is in ipc_webview2.js, compiled
// in at build time (cmake/EmbedText.cmake); the token placeholder is still in it.
#include <string_view>

namespace vorn::shell {

extern const std::string_view kIpcWebView2Script;

}  // namespace vorn::shell

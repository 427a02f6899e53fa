#pragma once
// The application's fixed configuration: identity, the main window, the
// content security policy of the front end and the updater's settings.
#include "update/updater.hpp"

#include <string>
#include <string_view>

namespace vorn::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Vorn";
    int width = 960;
    int height = 640;
    int min_width = 820;
    int min_height = 620;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool center = true;
};

struct AppConfig {
    std::string product_name = "Vorn";
    std::string version;  // the project version CMake is configured with
    std::string identifier;  // the application identifier (also the home folder's name)
    std::string description = "Vorn 客户端（Codex 启动器）";
    WindowConfig window;
    update::UpdaterSettings updater;
};

// Where the embedded front end is served from. WebKitGTK takes a scheme of
// our own; WebView2 answers requests for a reserved host name (".invalid"
// never resolves, so nothing for it can reach the network).
#ifdef _WIN32
inline constexpr std::string_view kAppOrigin = "https://vorn.invalid";
inline constexpr std::string_view kStartPage = "https://vorn.invalid/index.html";
#else
inline constexpr std::string_view kAppScheme = "vorn";
inline constexpr std::string_view kAppOrigin = "vorn://app";
inline constexpr std::string_view kStartPage = "vorn://app/index.html";
#endif

// The record as built into this program.
AppConfig build_app_config();

// The content security policy of every embedded file, with the nonce that
// the page's inline style element carries.
std::string content_security_policy(std::string_view style_nonce);

// Whether the configuration carries an updater public key.
bool has_updater_key(const AppConfig& config);

}  // namespace vorn::shell

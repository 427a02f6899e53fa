#pragma once
// The page host on the Microsoft Edge WebView2 runtime, reached through the
// loader DLL beside the program.
#include "shell/win/page_host.hpp"
#include "shell/win/page_recovery.hpp"

#include "util/json.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace vorn::shell::win {

struct WebView2Options {
    // The runtime's user-data folder; asked when the window opens (after the
    // set-up step has named the application home).
    std::function<std::filesystem::path()> user_data_folder;
    // Links the user follows out of the page; never called in sandbox mode.
    std::function<void(std::string_view uri)> open_in_browser;
    bool sandbox = false;
    // The runtime's developer tools (debug builds only).
    bool dev_tools = false;
    // The test channel (sandbox mode with test hooks); may be empty.
    std::function<void(json::object)> report;
    // One line to the program's log; may be empty.
    std::function<void(std::string_view)> log;
    // How long the environment and the controller may take at start, and how
    // long a renderer may stay unresponsive before its page is loaded again.
    std::chrono::milliseconds creation_limit = kCreationLimit;
    std::chrono::milliseconds hang_limit = kHangLimit;
};

std::unique_ptr<PageHost> make_webview2_host(WebView2Options options);

}  // namespace vorn::shell::win

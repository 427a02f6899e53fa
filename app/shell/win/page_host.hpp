#pragma once
// What shows the front end inside the main window: a WebView2 control serving
// the embedded files (webview2_host.hpp). Its creation is asynchronous, so it
// says later whether the page came up or the runtime could not start.
#include "shell/command_handler.hpp"

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

namespace vorn::shell::win {

struct PageHostEvents {
    // The page is there: the window may be shown. Called once, on the window thread.
    std::function<void()> ready;
    // The runtime is missing or failed for good; `text` is for the user. On
    // the window thread, possibly inside attach itself.
    std::function<void(std::string text)> failed;
};

class PageHost {
public:
    virtual ~PageHost() = default;
    // Fills the main window's client area with the page, whose calls go to `dispatch`.
    virtual void attach(HWND window, CommandHandler dispatch, PageHostEvents events) = 0;
    // The client area changed size (also after a change of the monitor's scale).
    virtual void resize(const RECT& client) = 0;
    // The window moved on the screen.
    virtual void moved() {}
    // The window got the keyboard focus: the page takes it.
    virtual void focus() {}
    // Delivers an event to the page; called on the window thread.
    virtual void post_event(std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace vorn::shell::win

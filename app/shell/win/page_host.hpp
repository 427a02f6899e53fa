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
    // The start page has loaded: the window may be shown. Called once, on the window thread.
    std::function<void()> ready;
    // The page could not start (no runtime, a creation that failed or took too
    // long); `text` is for the user. On the window thread, possibly inside attach itself.
    std::function<void(std::string text)> failed;
    // The page failed too often and is not loaded again by itself; `text` is
    // shown in the window with a button that calls restart(). The program keeps running.
    std::function<void(std::string text)> broken;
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
    // The main window is gone: whatever the runtime still delivers does nothing.
    virtual void detach() {}
    // After `broken`: the user asks for the page again.
    virtual void restart() {}
};

}  // namespace vorn::shell::win

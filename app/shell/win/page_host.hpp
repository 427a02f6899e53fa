#pragma once
// What shows the front end inside the main window. Its Windows form is a
// WebView2 control serving the embedded files; without one the window's
// client area stays empty and commands reach the program only through the
// test channel.
#include "shell/command_handler.hpp"

#include <windows.h>

#include <string>
#include <string_view>

namespace vorn::shell::win {

class PageHost {
public:
    virtual ~PageHost() = default;
    // Fills the main window's client area with the page, whose calls go to `dispatch`.
    virtual void attach(HWND window, CommandHandler dispatch) = 0;
    // The client area changed size.
    virtual void resize(const RECT& client) = 0;
    // Delivers an event to the page; called on the window thread.
    virtual void post_event(std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace vorn::shell::win

#pragma once
// What the set-up step, the refresh loop and the shell's handlers need of the
// window system, behind a small interface: the GTK application implements it
// in the program, a recording double in tests.
#include "service/service.hpp"
#include "update/updater.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::shell {

// The states commands take from the shell (registered by the set-up step).
struct SharedStates {
    std::shared_ptr<update::UpdaterConfig> updater;     // "source"
    std::shared_ptr<update::PendingUpdate> pending;     // "pending"
    std::shared_ptr<service::Service> service;          // "launcher"
};

class Shell {
public:
    virtual ~Shell() = default;
    // Sends an event with a JSON payload to every window; callable from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Shows the tray icon while Codex uses the bridge, hides it otherwise; any thread.
    virtual void sync_tray() = 0;
    // The same with the wish already decided by the caller.
    virtual void sync_tray(bool wanted) = 0;
    // Restores, shows and focuses the main window; writes the reason line when it was hidden.
    virtual void show_main_window(std::string_view reason) = 0;
    // Ends the window's helper processes before the program is replaced by a
    // new one; called off the main thread.
    virtual void prepare_restart() {}
    // Told after each background refresh pass (numbered from 1) whether it sent
    // the new state; the test hooks report it, so tests count passes.
    virtual void refresh_pass_done(std::uint64_t /*pass*/, bool /*sent*/) {}
};

// Writes one line to the program log once the service is registered.
void log_line(const SharedStates& states, std::string_view message);

}  // namespace vorn::shell

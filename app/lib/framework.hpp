#pragma once
// What the commands need of the desktop framework, behind one small interface:
// events to every window, the system's opener, file dialogs, the tray and the
// shared states that commands take by argument key. The desktop shell
// implements it with the real window; tests and tools/vorn-command use an
// in-process implementation that records what happened.
#include "util/json.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
}

// Shared states of the self-update commands and the framework's updater;
// defined by the update module (update/updater.hpp).
namespace vorn::update {
struct UpdaterConfig;
struct PendingUpdate;
struct UpdaterFacility;
}  // namespace vorn::update

namespace vorn::app {

using update::PendingUpdate;
using update::UpdaterConfig;

// One file filter of a file dialog: a label and extensions without the dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialog {
    std::string title;
    std::vector<FileFilter> filters;
};

// The states registered by the set-up step. The first registration of each
// kind stays; a later one is dropped. Commands take them by key: "launcher"
// (the service), "source" (updater settings), "pending" (a found update).
class SharedStates {
public:
    void manage(std::shared_ptr<service::Service> launcher);
    void manage(std::shared_ptr<UpdaterConfig> source);
    void manage(std::shared_ptr<PendingUpdate> pending);
    // Not a state that commands name: the framework's updater (the public
    // key, the running version, the program file and its restart), given by
    // the front that runs the commands. None: this front has no self-update.
    void manage(std::shared_ptr<const update::UpdaterFacility> updater);

    std::shared_ptr<service::Service> launcher() const;
    std::shared_ptr<UpdaterConfig> source() const;
    std::shared_ptr<PendingUpdate> pending() const;
    std::shared_ptr<const update::UpdaterFacility> updater() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<service::Service> launcher_;
    std::shared_ptr<UpdaterConfig> source_;
    std::shared_ptr<PendingUpdate> pending_;
    std::shared_ptr<const update::UpdaterFacility> updater_;
};

// Counts work that commands leave running after they answered (the
// background refresh of get_state), so a headless runner can wait for it
// before it ends.
class BackgroundWork {
public:
    // Held while the work runs; dropping it marks the work finished.
    std::shared_ptr<void> hold();
    // Blocks until no work is held.
    void wait_idle();

private:
    std::mutex lock_;
    std::condition_variable idle_;
    int running_ = 0;
};

class Framework {
public:
    virtual ~Framework() = default;

    // Sends an event with a JSON payload to every window. Never fails: a
    // failure to deliver is dropped. Callable from any thread.
    virtual void emit(std::string_view event, const json::value& payload) = 0;

    // Opens an address or a folder with the system's handler. False when the
    // system could not be asked. Callable from any thread.
    virtual bool open(std::string_view target) = 0;

    // Opens a file with a named program (for example "notepad"). False when
    // the program could not be started.
    virtual bool open_with(const std::filesystem::path& file, std::string_view program) = 0;

    // Shows a native file dialog for one existing file and waits for it; none
    // when the user cancels. Called from a blocking task, never on the main
    // thread.
    virtual std::optional<std::filesystem::path> pick_file(const FileDialog& dialog) = 0;

    // Brings the tray icon in line with whether Codex uses the local bridge:
    // creates it on the first wanted call, then shows or hides it. Never fails.
    virtual void sync_tray(bool wanted) = 0;

    SharedStates& states() { return states_; }
    BackgroundWork& background() { return background_; }

private:
    SharedStates states_;
    BackgroundWork background_;
};

// The in-process framework of tests and tools/vorn-command: events and opened
// targets are recorded in order (and passed to an optional observer as they
// happen), dialogs answer from a script, the tray only remembers its wish.
class RecordingFramework final : public Framework {
public:
    struct Record {
        std::string event;  // the event name, or "open" for an opened target
        json::value payload;
    };

    void emit(std::string_view event, const json::value& payload) override;
    bool open(std::string_view target) override;
    bool open_with(const std::filesystem::path& file, std::string_view program) override;
    std::optional<std::filesystem::path> pick_file(const FileDialog& dialog) override;
    void sync_tray(bool wanted) override;

    // What the next dialogs answer, in turn; none cancels. With no answer
    // left, dialogs are cancelled.
    void script_dialog(std::optional<std::filesystem::path> answer);
    // Whether open() and open_with() report success (default true).
    void set_open_succeeds(bool succeeds);
    // Called for each record as it is made (under the framework's lock, so
    // records reach it in order).
    void set_observer(std::function<void(const Record&)> observer);

    // Forgets what was recorded so far (dialog answers stay).
    void clear();

    std::vector<Record> records() const;
    std::vector<json::value> events(std::string_view name) const;
    std::vector<FileDialog> dialogs() const;
    std::optional<bool> tray_wanted() const;
    int tray_syncs() const;

private:
    void record(Record r);

    mutable std::mutex lock_;
    std::vector<Record> records_;
    std::vector<std::optional<std::filesystem::path>> answers_;
    std::vector<FileDialog> dialogs_;
    std::function<void(const Record&)> observer_;
    std::optional<bool> tray_wanted_;
    int tray_syncs_ = 0;
    bool open_succeeds_ = true;
};

}  // namespace vorn::app

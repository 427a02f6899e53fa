/*
 * Implements the three framework helpers, each guarding its state with its own mutex. SharedStates
 * keeps the first non-null registration of each kind and hands out shared copies. BackgroundWork
 * counts held tokens and wakes waiters when the count reaches zero. RecordingFramework logs events
 * and opened targets in order, answers dialogs from a first-in, first-out script and only
 * remembers tray wishes, keeping clear() separate from the script.
 */
#include "framework.hpp"

#include "util/path_text.hpp"

namespace vorn::app {

// A null registration leaves the slot empty, so a later non-null one can still fill it.
void SharedStates::manage(std::shared_ptr<service::Service> launcher) {
    std::lock_guard guard(lock_);
    if (!launcher_) launcher_ = std::move(launcher);
}
void SharedStates::manage(std::shared_ptr<UpdaterConfig> source) {
    std::lock_guard guard(lock_);
    if (!source_) source_ = std::move(source);
}
void SharedStates::manage(std::shared_ptr<PendingUpdate> pending) {
    std::lock_guard guard(lock_);
    if (!pending_) pending_ = std::move(pending);
}
void SharedStates::manage(std::shared_ptr<const update::UpdaterFacility> updater) {
    std::lock_guard guard(lock_);
    if (!updater_) updater_ = std::move(updater);
}
// Returns a copy of the pointer, so the caller keeps the state alive even while others drop
// theirs.
std::shared_ptr<service::Service> SharedStates::launcher() const {
    std::lock_guard guard(lock_);
    return launcher_;
}
std::shared_ptr<UpdaterConfig> SharedStates::source() const {
    std::lock_guard guard(lock_);
    return source_;
}
std::shared_ptr<PendingUpdate> SharedStates::pending() const {
    std::lock_guard guard(lock_);
    return pending_;
}
std::shared_ptr<const update::UpdaterFacility> SharedStates::updater() const {
    std::lock_guard guard(lock_);
    return updater_;
}

// The token owns no object, but its deleter still runs once, when the last copy is dropped, and
// that lowers the count. The deleter captures this, so the BackgroundWork must outlive every
// token.
std::shared_ptr<void> BackgroundWork::hold() {
    {
        std::lock_guard guard(lock_);
        ++running_;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard guard(lock_);
        if (--running_ == 0) idle_.notify_all();
    });
}

// Returns at once when nothing is held. The predicate covers spurious wake-ups.
void BackgroundWork::wait_idle() {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return running_ == 0; });
}

// The observer runs while lock_ is held. It must not call back into this framework, because the
// mutex is not recursive.
void RecordingFramework::record(Record r) {
    std::lock_guard guard(lock_);
    records_.push_back(std::move(r));
    if (observer_) observer_(records_.back());
}

void RecordingFramework::emit(std::string_view event, const json::value& payload) {
    record({std::string(event), payload});
}

// The target is recorded even when opening is set to fail.
bool RecordingFramework::open(std::string_view target) {
    record({"open", json::string(target)});
    std::lock_guard guard(lock_);
    return open_succeeds_;
}

bool RecordingFramework::open_with(const std::filesystem::path& file, std::string_view program) {
    // The recorded payload is the program name, a space, then the file path as UTF-8.
    record({"open", json::string(std::string(program) + " " + util::path_to_utf8(file))});
    std::lock_guard guard(lock_);
    return open_succeeds_;
}

// Every dialog is recorded. Answers are used first in, first out: a scripted none cancels and uses
// up its turn, and an empty script cancels.
std::optional<std::filesystem::path> RecordingFramework::pick_file(const FileDialog& dialog) {
    std::lock_guard guard(lock_);
    dialogs_.push_back(dialog);
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.erase(answers_.begin());
    return answer;
}

// Each call is counted, even when it repeats the same wish.
void RecordingFramework::sync_tray(bool wanted) {
    std::lock_guard guard(lock_);
    tray_wanted_ = wanted;
    ++tray_syncs_;
}

void RecordingFramework::script_dialog(std::optional<std::filesystem::path> answer) {
    std::lock_guard guard(lock_);
    answers_.push_back(std::move(answer));
}

void RecordingFramework::set_open_succeeds(bool succeeds) {
    std::lock_guard guard(lock_);
    open_succeeds_ = succeeds;
}

void RecordingFramework::set_observer(std::function<void(const Record&)> observer) {
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
}

// The dialog script, the observer and the open result stay as they were.
void RecordingFramework::clear() {
    std::lock_guard guard(lock_);
    records_.clear();
    dialogs_.clear();
    tray_wanted_.reset();
    tray_syncs_ = 0;
}

std::vector<RecordingFramework::Record> RecordingFramework::records() const {
    std::lock_guard guard(lock_);
    return records_;
}

// Returns the payloads of one event name in recorded order. "open" gives the opened targets.
std::vector<json::value> RecordingFramework::events(std::string_view name) const {
    std::lock_guard guard(lock_);
    std::vector<json::value> out;
    for (const auto& r : records_) {
        if (r.event == name) out.push_back(r.payload);
    }
    return out;
}

std::vector<FileDialog> RecordingFramework::dialogs() const {
    std::lock_guard guard(lock_);
    return dialogs_;
}

std::optional<bool> RecordingFramework::tray_wanted() const {
    std::lock_guard guard(lock_);
    return tray_wanted_;
}

int RecordingFramework::tray_syncs() const {
    std::lock_guard guard(lock_);
    return tray_syncs_;
}

}  // namespace vorn::app

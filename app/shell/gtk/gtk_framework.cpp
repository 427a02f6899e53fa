// The command layer's framework on GTK: events through the shell, the
// system's opener, native file dialogs and the tray.
#include "shell/gtk/gtk_application.hpp"

#include "shell/page_policy.hpp"

#include <future>

namespace vorn::shell::gtk {

namespace {

// Events are handed to the shell as compact JSON text, and the tray request is forwarded to the
// shell's sync_tray unchanged.
class GtkFramework final : public app::Framework {
public:
    GtkFramework(Shell& shell, bool sandbox) : shell_(shell), sandbox_(sandbox) {}

    void emit(std::string_view event, const json::value& payload) override {
        shell_.emit(event, json::write_compact(payload));
    }

    // A target that is_openable_uri rejects is treated as a local path and turned into a file URI,
    // so the system opener receives a URI in both cases; the result is whether the launch started.
    bool open(std::string_view target) override {
        std::string uri(target);
        if (!is_openable_uri(uri)) {
            GFile* file = g_file_new_for_path(uri.c_str());
            char* file_uri = g_file_get_uri(file);
            uri = file_uri;
            g_free(file_uri);
            g_object_unref(file);
        }
        return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    }

    // The program is looked up on PATH first, since g_spawn_async without G_SPAWN_SEARCH_PATH
    // needs its full path as argv[0]; the file goes as the only argument and the child is not
    // waited for.
    bool open_with(const std::filesystem::path& file, std::string_view program) override {
        std::string name(program);
        gchar* found = g_find_program_in_path(name.c_str());
        if (!found) return false;
        std::string path_text = file.string();
        gchar* argv[] = {found, path_text.data(), nullptr};
        gboolean ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
        g_free(found);
        return ok;
    }

    // Blocks the calling thread until the dialog on the main thread is closed; the promise sits in
    // a shared_ptr because the job must be a copyable std::function and a promise cannot be
    // copied. Called on the main thread, run_on_main runs the job at once and the future is
    // already ready.
    std::optional<std::filesystem::path> pick_file(const app::FileDialog& dialog) override {
        auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
        auto result = answer->get_future();
        run_on_main([dialog, answer] {
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
            for (const auto& filter : dialog.filters) {
                GtkFileFilter* f = gtk_file_filter_new();
                gtk_file_filter_set_name(f, filter.name.c_str());
                // Each extension becomes a glob, such as *.json for the extension json.
                for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
            }
            std::optional<std::filesystem::path> picked;
            // Cancelling or closing the dialog yields an empty result, as does an accepted dialog
            // without a filename.
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                    picked = std::filesystem::path(name);
                    g_free(name);
                }
            }
            g_object_unref(chooser);
            answer->set_value(std::move(picked));
        });
        return result.get();
    }

    void sync_tray(bool wanted) override { shell_.sync_tray(wanted); }

private:
    Shell& shell_;
    bool sandbox_;
};

}  // namespace

std::shared_ptr<app::Framework> make_framework(Shell& shell, bool sandbox) {
    return std::make_shared<GtkFramework>(shell, sandbox);
}

}  // namespace vorn::shell::gtk

#pragma once
// The GTK application behind the shell, shared by the files that hold its
// parts: start-up and the shell interface (gtk_shell.cpp), the main window
// (window.cpp), the command channel (command_channel.cpp), the tray
// (tray.cpp), the quit dialog (quit_dialog.cpp) and the test hooks
// (test_hooks.cpp). Everything here runs on the main thread unless it says
// otherwise.
#include "shell/gtk/gtk_shell.hpp"
#include "util/json.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell::gtk {

// GLib's text that may be null, as a view ("" for null).
inline std::string_view text_of(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Runs fn on the main thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn);

// The handler of the application's own scheme: the embedded front end
// (app_scheme.cpp).
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer);

class GtkShell final : public Shell {
public:
    explicit GtkShell(RunOptions options);

    int run();

    // ---- Shell (any thread) ---------------------------------------------
    void emit(std::string_view event, std::string payload_json) override;
    void refresh_pass_done(std::uint64_t pass, bool sent) override;
    void sync_tray() override;
    void sync_tray(bool wanted) override;
    void show_main_window(std::string_view reason) override;
    void prepare_restart() override;

private:
    void on_activate();

    // ---- the main window --------------------------------------------------
    void create_window();
    void begin_drag();
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void open_external(const std::string& uri);
    gboolean handle_window_close();
    void handle_second_instance();

    // ---- the command channel ----------------------------------------------
    void on_ipc_message(JSCValue* message, WebKitScriptMessageReply* reply);

    // ---- the tray ------------------------------------------------------------
    void sync_tray_now();
    void sync_tray_now(bool wanted);
    void handle_tray_menu(std::string_view id);

    // ---- the quit dialog ------------------------------------------------------
    void show_quit_confirmation();
    void handle_quit_answer(bool confirmed);

    // ---- test hooks (sandbox mode only) ---------------------------------------
    // Writes one line to standard output when test hooks are on; any thread.
    void report(json::object line);
    void start_test_hooks();
    void on_test_command(std::string line);

    RunOptions options_;
    std::string token_;
    SharedStates states_;
    CommandHandler dispatch_;
    GtkApplication* app_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    AppIndicator* tray_ = nullptr;
    GtkWidget* quit_dialog_ = nullptr;
    bool started_ = false;
    bool allow_foreign_once_ = false;
    std::optional<int> exit_code_;
    std::mutex report_mutex_;
};

}  // namespace vorn::shell::gtk

#include "shell/gtk/gtk_application.hpp"

#include "codex_config/uses_bridge.hpp"
#include "service/atomic_write.hpp"
#include "shell/ipc_script.hpp"
#include "shell/page_policy.hpp"

#include <future>
#include <iostream>

namespace vorn::shell::gtk {

// Runs fn on the main thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GtkShell::GtkShell(RunOptions options) : options_(std::move(options)), token_(service::random_hex(32)) {}

int GtkShell::run() {
    GApplicationFlags flags = options_.sandbox ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    app_ = gtk_application_new(options_.config.identifier.c_str(), flags);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                         static_cast<GtkShell*>(self)->on_activate();
                     }),
                     this);
    if (!options_.sandbox) {
        // Outside sandbox mode one instance runs: a second start only asks
        // the running one to show itself, then ends.
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
            std::cerr << "启动失败: " << (error ? error->message : "无法注册应用") << std::endl;
            if (error) g_error_free(error);
            return 1;
        }
    }
    // For a second start this sends the running instance its activation and
    // flushes the bus before returning: the request is queued, not sent, when
    // activate() returns, and the process ends with _Exit right after, which
    // would otherwise drop the hand-over now and then.
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    g_object_unref(app_);
    return exit_code_.value_or(status);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
    run_on_main([this, event = std::string(event), payload = std::move(payload_json)] {
        if (!view_ || !is_app_uri(text_of(webkit_web_view_get_uri(view_)))) return;
        std::string script = ipc_event_script(event, payload);
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkShell::refresh_pass_done(std::uint64_t pass, bool sent) {
    report({{"kind", "refresh"}, {"pass", pass}, {"sent", sent}});
}

void GtkShell::sync_tray() {
    run_on_main([this] { sync_tray_now(); });
}

void GtkShell::sync_tray(bool wanted) {
    run_on_main([this, wanted] { sync_tray_now(wanted); });
}

void GtkShell::show_main_window(std::string_view reason) {
    run_on_main([this, reason = std::string(reason)] {
        if (!window_) return;
        if (!gtk_widget_get_visible(GTK_WIDGET(window_))) log_line(states_, reason + "：重新显示窗口");
        gtk_window_deiconify(window_);
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_present(window_);
    });
}

void GtkShell::prepare_restart() {
    std::promise<void> done;
    auto finished = done.get_future();
    run_on_main([this, &done] {
        if (view_) webkit_web_view_terminate_web_process(view_);
        done.set_value();
    });
    finished.wait();
}

void GtkShell::on_activate() {
    if (started_) {
        handle_second_instance();
        return;
    }
    started_ = true;
    if (options_.setup) {
        auto ready = options_.setup(*this, states_);
        if (!ready) {
            // No window exists yet; nothing is cleaned up and nothing logged.
            std::cerr << "启动失败: [" << ready.error().code << "] " << ready.error().message << std::endl;
            std::_Exit(1);
        }
    }
    if (options_.make_dispatcher) dispatch_ = options_.make_dispatcher(*this, states_);
    create_window();
    if (options_.test_hooks) start_test_hooks();
}

int run_application(RunOptions options) {
    GtkShell shell(std::move(options));
    return shell.run();
}

}  // namespace vorn::shell::gtk

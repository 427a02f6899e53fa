// The test hooks of sandbox mode: page events and the window's state reported
// as JSON lines on standard output, control lines read from standard input.
#include "shell/gtk/gtk_application.hpp"

#include "bridge/mod/bridge.hpp"

#include <iostream>

namespace vorn::shell::gtk {

// The mutex keeps lines written from different threads whole, and endl flushes each one so a
// reader sees it at once.
void GtkShell::report(json::object line) {
    if (!options_.test_hooks) return;
    std::lock_guard lock(report_mutex_);
    std::cout << json::write_compact(line) << std::endl;
}

void GtkShell::start_test_hooks() {
    // Standard input is watched on the main loop; each wake-up reads one line and hands it to
    // on_test_command.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                   +[](GIOChannel* channel, GIOCondition condition, gpointer self) -> gboolean {
                       gchar* line = nullptr;
                       gsize length = 0;
                       GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
                       if (status == G_IO_STATUS_NORMAL && line) {
                           static_cast<GtkShell*>(self)->on_test_command(std::string(line, length));
                       }
                       g_free(line);
                       // Watching stops at end of input, hang-up or error; a line read in the same
                       // wake-up is still handled first.
                       return status == G_IO_STATUS_EOF || (condition & (G_IO_HUP | G_IO_ERR)) ? G_SOURCE_REMOVE
                                                                                                : G_SOURCE_CONTINUE;
                   },
                   this);
    // The watch keeps its own reference to the channel, so the local one is dropped.
    g_io_channel_unref(input);
    report({{"kind", "started"}});
}

void GtkShell::on_test_command(std::string line) {
    // Lines that are not JSON, and unknown ops, are ignored without a report.
    auto parsed = json::parse(line);
    if (!parsed) return;
    const json::value& cmd = *parsed.parsed;
    std::string op(json::string_at(cmd, "op").value_or(""));
    if (op == "eval") {
        std::string js(json::string_at(cmd, "js").value_or(""));
        // The result is reported later as JSON text, so 1+1 gives the value "2"; a value with no
        // JSON form gives "null" and a failed script gives its error message.
        webkit_web_view_evaluate_javascript(
            view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer self) {
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                json::object out{{"kind", "eval"}};
                if (value) {
                    char* text = jsc_value_to_json(value, 0);
                    out["value"] = text ? text : "null";
                    g_free(text);
                    g_object_unref(value);
                } else {
                    out["error"] = error ? error->message : "error";
                }
                if (error) g_error_free(error);
                static_cast<GtkShell*>(self)->report(std::move(out));
            },
            this);
    } else if (op == "load") {
        allow_foreign_once_ = true;
        webkit_web_view_load_uri(view_, std::string(json::string_at(cmd, "uri").value_or("")).c_str());
    } else if (op == "close") {
        // Closes the window as a user would, through its close handling.
        gtk_window_close(window_);
    } else if (op == "tray") {
        handle_tray_menu(json::string_at(cmd, "item").value_or(""));
    } else if (op == "dialog") {
        // Without an open dialog the op does nothing; "ok" accepts and any other response cancels,
        // through the dialog's own response handler.
        if (quit_dialog_) {
            bool ok = json::string_at(cmd, "response") == "ok";
            gtk_dialog_response(GTK_DIALOG(quit_dialog_), ok ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        }
    } else if (op == "snapshot") {
        // The page as WebKit renders it, independent of when the X server shows it.
        auto* path = new std::string(json::string_at(cmd, "path").value_or(""));
        // The path is moved to the heap and owned by the callback; the result goes straight to
        // standard output rather than through report.
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::string> file(static_cast<std::string*>(data));
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool ok = surface && cairo_surface_write_to_png(surface, file->c_str()) == CAIRO_STATUS_SUCCESS;
                if (surface) cairo_surface_destroy(surface);
                std::cout << json::write_compact(json::object{{"kind", "snapshot"}, {"ok", ok}}) << std::endl;
            },
            path);
    } else if (op == "visible") {
        // The value is false also when there is no window yet.
        report({{"kind", "visible"}, {"value", window_ && gtk_widget_get_visible(GTK_WIDGET(window_))}});
    } else if (op == "start_bridge") {
        // Stands in for a Codex configuration that routes through the bridge.
        json::object out{{"kind", "bridge"}};
        // Without a service only the kind is reported; a bridge that fails to start leaves the
        // address empty.
        if (states_.service) {
            auto address = bridge::start_bridge(*states_.service, std::nullopt);
            out["address"] = address ? *address : "";
            out["codexHome"] = states_.service->paths.codex_home.string();
        }
        report(std::move(out));
    } else if (op == "sync_tray") {
        // Called directly, since this already runs on the main thread.
        sync_tray_now();
    } else if (op == "emit") {
        const json::value* payload = json::find(cmd, "payload");
        // A missing payload is sent as null; emit queues the script through run_on_main, and it
        // reaches the page only while the view shows the app's own scheme.
        emit(json::string_at(cmd, "event").value_or(""), payload ? json::write_compact(*payload) : "null");
    }
}

}  // namespace vorn::shell::gtk

#include "shell/gtk/gtk_shell.hpp"

#include "bridge/mod/bridge.hpp"
#include "codex_config/uses_bridge.hpp"
#include "service/atomic_write.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/gtk_icons.hpp"
#include "shell/icons.hpp"
#include "shell/ipc_script.hpp"
#include "util/encoding.hpp"
#include "util/json.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>

namespace vorn::shell::gtk {

namespace {

constexpr std::string_view kStylePlaceholder = "__VORN_STYLE_NONCE__";
constexpr const char* kTrayId = "vorn";
constexpr const char* kTrayTooltip = "Vorn：本机转换运行中";
constexpr std::string_view kCloseToBackground = "关闭窗口：Codex 正通过本机转换使用，Vorn 留在后台";
constexpr std::string_view kSecondStart = "又打开了一次 Vorn：已有一个在运行，不再开第二个";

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

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view text(uri);
    std::string prefix = std::string(kAppOrigin) + "/";
    return text == kAppOrigin || text.starts_with(prefix);
}

// Serves the embedded front end, each file with the security policy header
// and, for the page, a fresh style nonce.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<Asset> asset;
    if (is_app_uri(uri)) asset = find_asset(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string nonce = encoding::base64_encode(service::random_hex(16));
    for (auto pos = asset->body.find(kStylePlaceholder); pos != std::string::npos;
         pos = asset->body.find(kStylePlaceholder, pos + nonce.size())) {
        asset->body.replace(pos, kStylePlaceholder.size(), nonce);
    }
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(nonce).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

class GtkShell final : public Shell {
public:
    explicit GtkShell(RunOptions options) : options_(std::move(options)), token_(service::random_hex(32)) {}

    int run() {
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

    // ---- Shell ---------------------------------------------------------
    void emit(std::string_view event, std::string payload_json) override {
        run_on_main([this, event = std::string(event), payload = std::move(payload_json)] {
            if (!view_ || !is_app_uri(webkit_web_view_get_uri(view_))) return;
            std::string script = ipc_event_script(event, payload);
            webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

    void refresh_pass_done(std::uint64_t pass, bool sent) override {
        report({{"kind", "refresh"}, {"pass", pass}, {"sent", sent}});
    }

    void sync_tray() override {
        run_on_main([this] { sync_tray_now(); });
    }

    void sync_tray(bool wanted) override {
        run_on_main([this, wanted] { sync_tray_now(wanted); });
    }

    void show_main_window(std::string_view reason) override {
        run_on_main([this, reason = std::string(reason)] {
            if (!window_) return;
            if (!gtk_widget_get_visible(GTK_WIDGET(window_))) log_line(states_, reason + "：重新显示窗口");
            gtk_window_deiconify(window_);
            gtk_widget_show(GTK_WIDGET(window_));
            gtk_window_present(window_);
        });
    }

    void prepare_restart() override {
        std::promise<void> done;
        auto finished = done.get_future();
        run_on_main([this, &done] {
            if (view_) webkit_web_view_terminate_web_process(view_);
            done.set_value();
        });
        finished.wait();
    }

private:
    // ---- start-up ------------------------------------------------------
    void on_activate() {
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

    void create_window() {
        set_default_window_icon();
        WebKitWebsiteDataManager* data = nullptr;
        if (states_.service) {
            auto base = states_.service->paths.app_home / "webview";
            data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                   "base-cache-directory", (base / "cache").c_str(), nullptr);
        }
        WebKitWebContext* context = data ? webkit_web_context_new_with_website_data_manager(data)
                                         : webkit_web_context_new();
        if (data) g_object_unref(data);
        webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_app_scheme, nullptr,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kIpcHandler).c_str(),
                                                                              nullptr);
        g_signal_connect(content, ("script-message-with-reply-received::" + std::string(kIpcHandler)).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             static_cast<GtkShell*>(self)->on_ipc_message(message, reply);
                             return TRUE;
                         }),
                         this);
        if (options_.test_hooks) {
            webkit_user_content_manager_register_script_message_handler(content, std::string(kTestHandler).c_str());
            g_signal_connect(content, ("script-message-received::" + std::string(kTestHandler)).c_str(),
                             G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                                 char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                                 static_cast<GtkShell*>(self)->report({{"kind", "page"}, {"data", text ? text : ""}});
                                 g_free(text);
                             }),
                             this);
        }
        std::string init = ipc_init_script(token_);
        std::string allowed = std::string(kAppOrigin) + "/*";
        const char* allow_list[] = {allowed.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, nullptr));
        g_object_unref(content);
        g_object_unref(context);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                                WebKitPolicyDecisionType type, gpointer self) {
                             return static_cast<GtkShell*>(self)->decide_policy(decision, type);
                         }),
                         this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event,
                                                               gpointer self) {
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             const char* uri = webkit_web_view_get_uri(view);
                             static_cast<GtkShell*>(self)->report({{"kind", "loaded"}, {"uri", uri ? uri : ""}});
                         }),
                         this);

        const WindowConfig& w = options_.config.window;
        window_ = GTK_WINDOW(gtk_application_window_new(app_));
        gtk_window_set_title(window_, w.title.c_str());
        gtk_window_set_default_size(window_, w.width, w.height);
        GdkGeometry hints{};
        hints.min_width = w.min_width;
        hints.min_height = w.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window_, w.resizable);
        gtk_window_set_decorated(window_, w.decorations);
        if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             return static_cast<GtkShell*>(self)->handle_window_close();
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        webkit_web_view_load_uri(view_, std::string(kStartPage).c_str());
        if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    }

    // ---- the command channel --------------------------------------------
    void on_ipc_message(JSCValue* message, WebKitScriptMessageReply* reply) {
        char* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
        std::string text = raw ? raw : "";
        g_free(raw);
        auto parsed = json::parse(text);
        const json::value* doc = parsed ? &*parsed.parsed : nullptr;
        auto token = doc ? json::string_at(*doc, "token") : std::nullopt;
        // Only the application's own page, which alone knows the token, is answered.
        if (!doc || !token || *token != token_ || !is_app_uri(webkit_web_view_get_uri(view_))) {
            report({{"kind", "refused"}});
            webkit_script_message_reply_return_error_message(reply, "refused");
            return;
        }
        auto kind = json::string_at(*doc, "kind").value_or("");
        if (kind == "drag") {
            begin_drag();
            webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(message)));
            return;
        }
        auto command = json::string_at(*doc, "command");
        const json::value* args = json::find(*doc, "args");
        if (kind != "invoke" || !command || !dispatch_) {
            webkit_script_message_reply_return_error_message(reply, "unknown call");
            return;
        }
        report({{"kind", "dispatch"}, {"command", *command}});
        JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
        webkit_script_message_reply_ref(reply);
        dispatch_(std::string(*command), args ? json::write_compact(*args) : "{}",
                  [js, reply](std::string envelope) {
                      run_on_main([js, reply, envelope = std::move(envelope)] {
                          JSCValue* value = jsc_value_new_string(js, envelope.c_str());
                          webkit_script_message_reply_return_value(reply, value);
                          g_object_unref(value);
                          webkit_script_message_reply_unref(reply);
                          g_object_unref(js);
                      });
                  });
    }

    void begin_drag() {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    }

    // The window shows only the embedded front end. Links that leave it open
    // in the user's browser (never in sandbox mode); nothing else navigates away.
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allow_foreign_once_) {
            allow_foreign_once_ = false;  // a test hook's load
            return FALSE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
            std::string_view(uri).starts_with("about:")) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        if (webkit_navigation_action_is_user_gesture(action)) open_external(uri ? uri : "");
        return TRUE;
    }

    void open_external(const std::string& uri) {
        std::string lower = uri.substr(0, 8);
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        bool allowed = lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("mailto:") ||
                       lower.starts_with("tel:");
        if (!allowed) return;
        report({{"kind", "open"}, {"uri", uri}});
        if (options_.sandbox) return;
        g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    }

    // ---- window, tray, second start, quit --------------------------------
    gboolean handle_window_close() {
        if (states_.service && codex_config::codex_uses_bridge(*states_.service)) {
            gtk_widget_hide(GTK_WIDGET(window_));
            log_line(states_, kCloseToBackground);
            report({{"kind", "hidden"}});
            return TRUE;
        }
        return FALSE;
    }

    void handle_second_instance() {
        log_line(states_, kSecondStart);
        show_main_window("再次打开 Vorn");
    }

    void sync_tray_now() { sync_tray_now(states_.service && codex_config::codex_uses_bridge(*states_.service)); }

    void sync_tray_now(bool wanted) {
        if (tray_) {
            app_indicator_set_status(tray_, wanted ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
            report({{"kind", "tray"}, {"visible", wanted}});
            return;
        }
        if (!wanted) return;
        GtkWidget* menu = gtk_menu_new();
        GtkWidget* open = gtk_menu_item_new_with_label("打开 Vorn");
        GtkWidget* quit = gtk_menu_item_new_with_label("退出 Vorn");
        g_object_set_data_full(G_OBJECT(open), "vorn-id", g_strdup("open"), g_free);
        g_object_set_data_full(G_OBJECT(quit), "vorn-id", g_strdup("quit"), g_free);
        auto on_item = +[](GtkMenuItem* item, gpointer self) {
            auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorn-id"));
            static_cast<GtkShell*>(self)->handle_tray_menu(id ? id : "");
        };
        g_signal_connect(open, "activate", G_CALLBACK(on_item), this);
        g_signal_connect(quit, "activate", G_CALLBACK(on_item), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
        gtk_widget_show_all(menu);
        // The indicator can only name an icon: the program's own is written
        // out as a theme it can be found in. Without it the tray shows the
        // desktop's generic program icon.
        std::optional<std::filesystem::path> theme;
        if (states_.service) {
            if (auto written = tray_icon_theme(states_.service->paths.app_home)) theme = *written;
        }
        tray_ = theme ? app_indicator_new_with_path(kTrayId, std::string(kProgramIconName).c_str(),
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme->c_str())
                      : app_indicator_new(kTrayId, "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!tray_) {
            log_line(states_, "托盘图标没有建出来：无法创建托盘图标");
            return;
        }
        app_indicator_set_title(tray_, kTrayTooltip);
        app_indicator_set_menu(tray_, GTK_MENU(menu));
        // A middle click opens the window, the indicator's nearest to a left click.
        app_indicator_set_secondary_activate_target(tray_, open);
        app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
        report({{"kind", "tray"},
                {"visible", true},
                {"iconName", app_indicator_get_icon(tray_)},
                {"iconThemePath", theme ? theme->string() : ""}});
    }

    void handle_tray_menu(std::string_view id) {
        if (id == "open") {
            show_main_window("托盘菜单");
        } else if (id == "quit") {
            show_quit_confirmation();
        }
    }

    void show_quit_confirmation() {
        if (quit_dialog_) {
            gtk_window_present(GTK_WINDOW(quit_dialog_));
            return;
        }
        GtkWindow* parent = window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) ? window_ : nullptr;
        quit_dialog_ = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                              GTK_BUTTONS_NONE, "%s", "退出后，Codex 将无法使用 Claude 模型。");
        gtk_window_set_title(GTK_WINDOW(quit_dialog_), "退出 Vorn");
        gtk_dialog_add_buttons(GTK_DIALOG(quit_dialog_), "取消", GTK_RESPONSE_CANCEL, "退出", GTK_RESPONSE_ACCEPT,
                               nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(quit_dialog_), GTK_RESPONSE_CANCEL);
        g_signal_connect(quit_dialog_, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer self) {
                             auto* shell = static_cast<GtkShell*>(self);
                             gtk_widget_destroy(GTK_WIDGET(dialog));
                             shell->quit_dialog_ = nullptr;
                             shell->handle_quit_answer(response == GTK_RESPONSE_ACCEPT);
                         }),
                         this);
        gtk_widget_show_all(quit_dialog_);
        report({{"kind", "dialog"}, {"title", "退出 Vorn"}});
    }

    void handle_quit_answer(bool confirmed) {
        if (!confirmed) return;
        exit_code_ = 0;
        g_application_quit(G_APPLICATION(app_));
    }

    // ---- test hooks (sandbox mode only) ----------------------------------
    void report(json::object line) {
        if (!options_.test_hooks) return;
        std::lock_guard lock(report_mutex_);
        std::cout << json::write_compact(line) << std::endl;
    }

    void start_test_hooks() {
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
                           return status == G_IO_STATUS_EOF || (condition & (G_IO_HUP | G_IO_ERR)) ? G_SOURCE_REMOVE
                                                                                                    : G_SOURCE_CONTINUE;
                       },
                       this);
        g_io_channel_unref(input);
        report({{"kind", "started"}});
    }

    void on_test_command(std::string line) {
        auto parsed = json::parse(line);
        if (!parsed) return;
        const json::value& cmd = *parsed.parsed;
        std::string op(json::string_at(cmd, "op").value_or(""));
        if (op == "eval") {
            std::string js(json::string_at(cmd, "js").value_or(""));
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
            gtk_window_close(window_);
        } else if (op == "tray") {
            handle_tray_menu(json::string_at(cmd, "item").value_or(""));
        } else if (op == "dialog") {
            if (quit_dialog_) {
                bool ok = json::string_at(cmd, "response") == "ok";
                gtk_dialog_response(GTK_DIALOG(quit_dialog_), ok ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            }
        } else if (op == "snapshot") {
            // The page as WebKit renders it, independent of when the X server shows it.
            auto* path = new std::string(json::string_at(cmd, "path").value_or(""));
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
            report({{"kind", "visible"}, {"value", window_ && gtk_widget_get_visible(GTK_WIDGET(window_))}});
        } else if (op == "start_bridge") {
            // Stands in for a Codex configuration that routes through the bridge.
            json::object out{{"kind", "bridge"}};
            if (states_.service) {
                auto address = bridge::start_bridge(*states_.service, std::nullopt);
                out["address"] = address ? *address : "";
                out["codexHome"] = states_.service->paths.codex_home.string();
            }
            report(std::move(out));
        } else if (op == "sync_tray") {
            sync_tray_now();
        } else if (op == "emit") {
            const json::value* payload = json::find(cmd, "payload");
            emit(json::string_at(cmd, "event").value_or(""), payload ? json::write_compact(*payload) : "null");
        }
    }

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

class GtkFramework final : public app::Framework {
public:
    GtkFramework(Shell& shell, bool sandbox) : shell_(shell), sandbox_(sandbox) {}

    void emit(std::string_view event, const json::value& payload) override {
        shell_.emit(event, json::write_compact(payload));
    }

    bool open(std::string_view target) override {
        std::string uri(target);
        if (!uri.starts_with("http:") && !uri.starts_with("https:") && !uri.starts_with("mailto:") &&
            !uri.starts_with("file:")) {
            GFile* file = g_file_new_for_path(uri.c_str());
            char* file_uri = g_file_get_uri(file);
            uri = file_uri;
            g_free(file_uri);
            g_object_unref(file);
        }
        return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    }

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

    std::optional<std::filesystem::path> pick_file(const app::FileDialog& dialog) override {
        auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
        auto result = answer->get_future();
        run_on_main([dialog, answer] {
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
            for (const auto& filter : dialog.filters) {
                GtkFileFilter* f = gtk_file_filter_new();
                gtk_file_filter_set_name(f, filter.name.c_str());
                for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
            }
            std::optional<std::filesystem::path> picked;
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

int run_application(RunOptions options) {
    GtkShell shell(std::move(options));
    return shell.run();
}

}  // namespace vorn::shell::gtk

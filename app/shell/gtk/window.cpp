// The main window: a WebKitGTK view of the embedded front end that shows
// nothing else, hides instead of closing while Codex uses the bridge, and
// comes back to the front on a second start.
#include "shell/gtk/gtk_application.hpp"

#include "codex_config/uses_bridge.hpp"
#include "shell/gtk/gtk_icons.hpp"
#include "shell/ipc_script.hpp"
#include "shell/page_policy.hpp"

namespace vorn::shell::gtk {

namespace {

constexpr std::string_view kCloseToBackground = "关闭窗口：Codex 正通过本机转换使用，Vorn 留在后台";
constexpr std::string_view kSecondStart = "又打开了一次 Vorn：已有一个在运行，不再开第二个";

}  // namespace

void GtkShell::create_window() {
    set_default_window_icon();
    // Without a service there are no application paths, so the context keeps WebKit's default
    // storage. With one, web data and cache go under app_home/webview/data and
    // app_home/webview/cache.
    WebKitWebsiteDataManager* data = nullptr;
    if (states_.service) {
        auto base = states_.service->paths.app_home / "webview";
        data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                               "base-cache-directory", (base / "cache").c_str(), nullptr);
    }
    WebKitWebContext* context = data ? webkit_web_context_new_with_website_data_manager(data)
                                     : webkit_web_context_new();
    // The context now refers to the data manager itself, so the local reference is dropped.
    if (data) g_object_unref(data);
    // Pages of kAppScheme are served by serve_app_scheme. Registering the scheme as secure and
    // CORS-enabled lets its pages count as a secure context and be fetched across origins.
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_app_scheme, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler with reply hands on_ipc_message a reply object to answer through. Returning TRUE
    // tells WebKit that the reply is taken care of.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kIpcHandler).c_str(),
                                                                          nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(kIpcHandler)).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<GtkShell*>(self)->on_ipc_message(message, reply);
                         return TRUE;
                     }),
                     this);
    // Only with test hooks does the page get a second channel; its messages are reported as "page"
    // events, with a null text sent as "".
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
    // The script carries token_ and is injected at document start into top frames of kAppOrigin
    // only, so it exists before any page script, and a foreign page never sees the token.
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
    // The view now holds the content manager and the context, so the local references are
    // released.
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Page scripts may use the clipboard, and the inspector stays off.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                            WebKitPolicyDecisionType type, gpointer self) {
                         return static_cast<GtkShell*>(self)->decide_policy(decision, type);
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event,
                                                           gpointer self) {
                         // Only finished loads are reported, with the current address, or "" when
                         // there is none.
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         const char* uri = webkit_web_view_get_uri(view);
                         static_cast<GtkShell*>(self)->report({{"kind", "loaded"}, {"uri", uri ? uri : ""}});
                     }),
                     this);

    const WindowConfig& w = options_.config.window;
    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(window_, w.title.c_str());
    gtk_window_set_default_size(window_, w.width, w.height);
    // Zero-initialised hints; GDK_HINT_MIN_SIZE makes only the minimum size count.
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, w.resizable);
    gtk_window_set_decorated(window_, w.decorations);
    if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    // Returning TRUE from delete-event keeps the window alive; FALSE lets GTK destroy it.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         return static_cast<GtkShell*>(self)->handle_window_close();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The start page loads even when the window starts hidden, so the page is ready when it is
    // first shown.
    webkit_web_view_load_uri(view_, std::string(kStartPage).c_str());
    if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkShell::begin_drag() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The pointer's position on the screen becomes the drag origin for a move with button 1, as a
    // drag region asks.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

// The window shows only the embedded front end. Links that leave it open
// in the user's browser (never in sandbox mode); nothing else navigates away.
gboolean GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Response decisions keep WebKit's default, so from here on the decision is a navigation or
    // new-window one and the cast holds.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string_view uri = text_of(webkit_uri_request_get_uri(request));
    switch (decide_navigation({.uri = uri,
                               .new_window = type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
                               .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                               .test_load_pending = allow_foreign_once_})) {
    case Navigation::load:
        return FALSE;
    case Navigation::load_test_page:
        // The flag is cleared, so a test hook's permission covers exactly one foreign load.
        allow_foreign_once_ = false;
        return FALSE;
    case Navigation::ignore:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case Navigation::open_in_browser:
        webkit_policy_decision_ignore(decision);
        open_external(std::string(uri));
        return TRUE;
    }
    return TRUE;
}

void GtkShell::open_external(const std::string& uri) {
    // The request is reported even in sandbox mode, where nothing is launched.
    report({{"kind", "open"}, {"uri", uri}});
    if (options_.sandbox) return;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

gboolean GtkShell::handle_window_close() {
    // The window hides only while a service exists and Codex uses the bridge; otherwise FALSE lets
    // the window close.
    if (states_.service && codex_config::codex_uses_bridge(*states_.service)) {
        gtk_widget_hide(GTK_WIDGET(window_));
        log_line(states_, kCloseToBackground);
        report({{"kind", "hidden"}});
        return TRUE;
    }
    return FALSE;
}

void GtkShell::handle_second_instance() {
    // A second start is logged, and the window is brought back with show_main_window.
    log_line(states_, kSecondStart);
    show_main_window("再次打开 Vorn");
}

}  // namespace vorn::shell::gtk

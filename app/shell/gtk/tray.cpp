// The tray icon, shown while Codex uses the bridge, with its open and quit menu.
#include "shell/gtk/gtk_application.hpp"

#include "codex_config/uses_bridge.hpp"
#include "shell/gtk/gtk_icons.hpp"
#include "shell/icons.hpp"

namespace vorn::shell::gtk {

namespace {

constexpr const char* kTrayId = "vorn";
constexpr const char* kTrayTooltip = "Vorn：本机转换运行中";

}  // namespace

void GtkShell::sync_tray_now() {
    sync_tray_now(states_.service && codex_config::codex_uses_bridge(*states_.service));
}

void GtkShell::sync_tray_now(bool wanted) {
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

void GtkShell::handle_tray_menu(std::string_view id) {
    if (id == "open") {
        show_main_window("托盘菜单");
    } else if (id == "quit") {
        show_quit_confirmation();
    }
}

}  // namespace vorn::shell::gtk

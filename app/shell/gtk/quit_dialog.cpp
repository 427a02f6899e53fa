// The warning before quitting from the tray: Codex loses the Claude models.
#include "shell/gtk/gtk_application.hpp"

namespace vorn::shell::gtk {

// A second request while the dialog is open only raises it.
void GtkShell::show_quit_confirmation() {
    if (quit_dialog_) {
        gtk_window_present(GTK_WINDOW(quit_dialog_));
        return;
    }
    // The dialog is tied to the main window only while that window is visible, and is then
    // destroyed with it.
    GtkWindow* parent = window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) ? window_ : nullptr;
    quit_dialog_ = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_NONE, "%s", "退出后，Codex 将无法使用 Claude 模型。");
    gtk_window_set_title(GTK_WINDOW(quit_dialog_), "退出 Vorn");
    gtk_dialog_add_buttons(GTK_DIALOG(quit_dialog_), "取消", GTK_RESPONSE_CANCEL, "退出", GTK_RESPONSE_ACCEPT,
                           nullptr);
    // Cancel is the default response, so Enter does not quit.
    gtk_dialog_set_default_response(GTK_DIALOG(quit_dialog_), GTK_RESPONSE_CANCEL);
    // The pointer is cleared before the answer is handled, so a later request builds a new dialog.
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

void GtkShell::handle_quit_answer(bool confirmed) {
    if (!confirmed) return;
    // run returns this code instead of g_application_run's status.
    exit_code_ = 0;
    g_application_quit(G_APPLICATION(app_));
}

}  // namespace vorn::shell::gtk

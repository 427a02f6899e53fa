/*
 * Decodes the program's embedded PNG icons into the default window icon list and writes the tray's
 * icon theme under the application home; each pixbuf from decode_png carries its own reference
 * that the caller releases.
 */
#include "shell/gtk/gtk_icons.hpp"

#include "shell/icons.hpp"

#include <gtk/gtk.h>

namespace vorn::shell::gtk {

namespace {

GdkPixbuf* decode_png(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // The loader is closed even after a failed write, and the pixbuf counts only if both steps
    // succeeded.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

void set_default_window_icon() {
    GList* list = nullptr;
    for (const auto& icon : program_icons()) {
        if (GdkPixbuf* pixbuf = decode_png(icon.png)) list = g_list_append(list, pixbuf);
    }
    if (!list) return;
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

Result<std::filesystem::path> tray_icon_theme(const std::filesystem::path& app_home) {
    auto folder = app_home / "icons";
    auto written = write_icon_theme(folder);
    if (!written) return fail(written.error());
    return folder;
}

}  // namespace vorn::shell::gtk

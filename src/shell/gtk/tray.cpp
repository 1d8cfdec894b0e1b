#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>

#include "kelvor/build_config.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "shell/bundle.hpp"

namespace kelvor::shell::gtk {

namespace {

constexpr const char* icon_name = "kelvor-toolbox";

// The tray host loads the image by name. An installed icon theme entry is used as it is; otherwise the
// built-in image is written to the user's runtime folder and that folder is given as the icon path.
// Returns the folder to search ("" for the theme), or nothing when there is no image to show.
std::optional<std::string> prepare_icon() {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name)) {
        return std::string();
    }
    const EmbeddedFile* image = find_embedded(application_icons(), "/kelvor-toolbox-256.png");
    if (image == nullptr) {
        return std::nullopt;
    }
    const auto runtime = platform::user_runtime_dir();
    if (!runtime) {
        return std::nullopt;
    }
    gchar* folder = g_build_filename(runtime->c_str(), "kelvor-toolbox", nullptr);
    gchar* path = g_build_filename(folder, "kelvor-toolbox.png", nullptr);
    const bool written = g_mkdir_with_parents(folder, 0700) == 0 &&
                         g_file_set_contents(path, reinterpret_cast<const gchar*>(image->bytes.data()),
                                             static_cast<gssize>(image->bytes.size()), nullptr);
    std::optional<std::string> result;
    if (written) {
        result = std::string(folder);
    }
    g_free(path);
    g_free(folder);
    return result;
}

} // namespace

Tray::~Tray() {
    remove();
}

Status Tray::create(std::function<void()> show, std::function<void()> quit) {
    m_show = std::move(show);
    m_quit = std::move(quit);

    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show_item = gtk_menu_item_new_with_label("显示主窗口");
    GtkWidget* quit_item = gtk_menu_item_new_with_label("退出");
    gtk_widget_set_name(show_item, "tray-show");
    gtk_widget_set_name(quit_item, "tray-quit");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show_item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit_item);
    g_signal_connect(show_item, "activate", G_CALLBACK(on_show), this);
    g_signal_connect(quit_item, "activate", G_CALLBACK(on_quit), this);
    gtk_widget_show_all(menu);
    m_menu = g_object_ref_sink(menu);

    const auto icon = prepare_icon();
    AppIndicator* indicator =
        icon && !icon->empty()
            ? app_indicator_new_with_path("main", icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon->c_str())
            : app_indicator_new("main", icon ? icon_name : "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
        return fail("无法创建托盘图标");
    }
    m_indicator = indicator;
    // Tray hosts show the title as the icon's tooltip.
    app_indicator_set_title(indicator, build::product_name);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator, show_item);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void Tray::remove() {
    if (m_indicator != nullptr) {
        app_indicator_set_status(static_cast<AppIndicator*>(m_indicator), APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
        m_indicator = nullptr;
    }
    if (m_menu != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(m_menu));
        g_object_unref(m_menu);
        m_menu = nullptr;
    }
}

void Tray::on_show(void*, void* self) {
    static_cast<Tray*>(self)->m_show();
}

void Tray::on_quit(void*, void* self) {
    static_cast<Tray*>(self)->m_quit();
}

} // namespace kelvor::shell::gtk

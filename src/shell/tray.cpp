/*
 * Shows a status icon through AppIndicator, which finds images by name in a folder, so each image
 * is first written as a PNG into a folder the tray owns. create makes the folder and the
 * indicator; without a folder the tray comes back with no indicator, and the setters then return
 * an error. set_menu builds GTK items whose clicks reach the caller's handler through a pointer to
 * on_activate_. The destructor releases the indicator and the menu, then deletes the folder.
 */
#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <format>

#include "shell/app_icon.h"
#include "shell/menu.h"
#include "shell/png_image.h"
#include "support/app_paths.h"
#include "support/logging/logging.h"

namespace tovra::shell {
namespace {

constexpr std::string_view log_target = "tovra_lib::shell::tray";

AppIndicator* indicator_of(void* indicator) { return static_cast<AppIndicator*>(indicator); }

// Appends one GTK item per entry to shell and calls itself for submenus, passing the same
// on_activate pointer down, so clicks at any depth reach one handler. The pointer is kept by the
// signal connections and must outlive the items.
void add_entries(GtkMenuShell* shell, const std::vector<TrayMenuEntry>& entries, TrayBackend::OnActivate* on_activate) {
    for (const TrayMenuEntry& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case TrayMenuEntry::Kind::separator: item = gtk_separator_menu_item_new(); break;
            case TrayMenuEntry::Kind::check:
                item = gtk_check_menu_item_new_with_label(entry.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                break;
            case TrayMenuEntry::Kind::submenu: {
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                GtkWidget* submenu = gtk_menu_new();
                add_entries(GTK_MENU_SHELL(submenu), entry.items, on_activate);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
                break;
            }
            case TrayMenuEntry::Kind::item: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
        }
        // Applies to every kind, so a disabled submenu entry can't be opened either.
        gtk_widget_set_sensitive(item, entry.enabled);
        if (!entry.accelerator.empty()) {
            guint key = 0;
            GdkModifierType modifiers{};
            // The key stays 0 when the text can't be parsed, and the entry then simply shows no
            // shortcut.
            gtk_accelerator_parse(gtk_accelerator(entry.accelerator).c_str(), &key, &modifiers);
            // A separator has no label child, so the type check skips it. Setting the accel only
            // draws the shortcut beside the text; it doesn't bind the key.
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); key != 0 && GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
        }
        if (entry.kind == TrayMenuEntry::Kind::item || entry.kind == TrayMenuEntry::Kind::check) {
            // Connected after the check mark is set, which itself activates.
            g_object_set_data_full(G_OBJECT(item), "tovra-item-id", g_strdup(entry.id.c_str()), g_free);
            // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK
            // needs for its cast. The id is read from the item's own copy, freed with the item, so
            // the entries may go away once the menu is built.
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                                 auto* handler = static_cast<TrayBackend::OnActivate*>(data);
                                 const auto* id = static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(activated), "tovra-item-id"));
                                 // An empty std::function would throw when called, so a menu set
                                 // without a handler ignores clicks.
                                 if (*handler && id) (*handler)(id);
                             }),
                             on_activate);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(shell, item);
    }
}

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::create(const TrayConfig& config) {
    auto tray = std::unique_ptr<TrayIcon>(new TrayIcon());
    // Set before anything can fail, so even a tray without an indicator reports its id.
    tray->id_ = std::string(config.id);
    // mkdtemp gives a folder only this user can enter, so nobody can swap
    // the image under the indicator.
    std::string folder = (temp_dir() / "tovra-tray-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so folder holds the real path afterwards.
    if (!::mkdtemp(folder.data())) {
        logging::log_warn(log_target, "[Tray] no folder for the tray icon");
        return tray;
    }
    tray->icon_folder_ = folder;
    const auto png = app_icon_png();
    const std::string icon_path = folder + "/tovra-tray.png";
    if (FILE* file = std::fopen(icon_path.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
    }
    // Remembered without the extension, so that set_icon can delete this file once another image
    // replaces it.
    tray->icon_name_ = "tovra-tray";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AppIndicator* indicator =
        app_indicator_new(tray->id_.c_str(), "tovra-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator, folder.c_str());
    app_indicator_set_icon_full(indicator, "tovra-tray", std::string(config.tooltip).c_str());
    app_indicator_set_title(indicator, std::string(config.tooltip).c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    tray->indicator_ = indicator;
    return tray;
}

TrayIcon::~TrayIcon() {
    // Both pointers are still null if create returned early or no menu was set.
    if (indicator_) g_object_unref(indicator_of(indicator_));
    if (menu_) g_object_unref(G_OBJECT(menu_));
    if (!icon_folder_.empty()) {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(icon_folder_, ignored);
    }
}

TrayIcon::Status TrayIcon::set_icon(const RgbaImage& image) {
    if (!indicator_ || icon_folder_.empty()) return std::unexpected(std::string("the tray has no indicator"));
    // The indicator keeps an icon by name, so each image gets a new one.
    const std::string name = std::format("tovra-tray-{}", ++icon_serial_);
    const std::string path = std::format("{}/{}.png", icon_folder_, name);
    // A failed write returns before the indicator is touched, so the previous icon stays in use.
    if (auto saved = write_png(image, path); !saved)
        return std::unexpected(std::format("Failed to write the tray icon: {}", saved.error()));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    app_indicator_set_icon_full(indicator_of(indicator_), name.c_str(), app_indicator_get_title(indicator_of(indicator_)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::error_code ignored;
    // The old file goes only after the indicator has switched to the new name. The first call, for
    // example, shows tovra-tray-1 and then deletes tovra-tray.png.
    std::filesystem::remove(std::format("{}/{}.png", icon_folder_, icon_name_), ignored);
    icon_name_ = name;
    return {};
}

TrayIcon::Status TrayIcon::set_menu(const std::vector<TrayMenuEntry>& menu, OnActivate on_activate) {
    if (!indicator_) return std::unexpected(std::string("the tray has no indicator"));
    // Items hold the address of this member, not a copy of the function, so it must be filled in
    // place; the class can't be copied or moved, which keeps the address valid.
    on_activate_ = std::move(on_activate);
    GtkWidget* built = gtk_menu_new();
    // A new menu has a floating reference; sinking it gives the tray a reference of its own,
    // released on the next set_menu or in the destructor.
    g_object_ref_sink(built);
    add_entries(GTK_MENU_SHELL(built), menu, &on_activate_);
    app_indicator_set_menu(indicator_of(indicator_), GTK_MENU(built));
    // The old menu is released only after the indicator has taken the new one.
    if (menu_) g_object_unref(G_OBJECT(menu_));
    menu_ = built;
    return {};
}

TrayIcon::Status TrayIcon::set_title(std::string_view title) {
    if (!indicator_) return std::unexpected(std::string("the tray has no indicator"));
    app_indicator_set_title(indicator_of(indicator_), std::string(title).c_str());
    return {};
}

TrayIcon::Status TrayIcon::set_visible(bool visible) {
    if (!indicator_) return std::unexpected(std::string("the tray has no indicator"));
    app_indicator_set_status(indicator_of(indicator_),
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}

}  // namespace tovra::shell

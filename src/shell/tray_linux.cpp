// The tray icon on Linux: a StatusNotifierItem through ayatana-appindicator, with its menu
// exported over D-Bus (dbusmenu). Where no StatusNotifier host runs, the library falls back to
// an XEmbed tray icon by itself.
//
// A StatusNotifier host opens the menu on a click and reports no button events to the
// application, so `TrayConfig::on_click` is never called here; instead a middle click (the
// item's secondary activation) activates the menu's first item.

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/app_linux.hpp"

namespace nurv::shell {

namespace {

struct ItemBinding {
  App::Impl* impl;
  std::string id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  auto& impl = *binding->impl;
  if (impl.tray && impl.tray->config.on_menu) impl.tray->config.on_menu(*impl.app, binding->id);
}

// The indicator names its icon by file; the default window icon lives in the executable, so it
// is written to the user's runtime folder first.
std::expected<std::filesystem::path, std::string> write_icon(std::string_view png,
                                                             const std::string& name) {
  std::filesystem::path folder =
      std::filesystem::path(g_get_user_runtime_dir()) / "nurv-worker" / "tray-icon";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  std::filesystem::path file = folder / (name + ".png");
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), &error)) {
    std::string message = "cannot write " + file.string() + ": " + error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  return folder;
}

}  // namespace

void destroy_tray(App::Impl& impl) {
  if (!impl.tray) return;
  if (impl.tray->indicator) g_object_unref(impl.tray->indicator);
  impl.tray.reset();
}

std::expected<void, std::string> add_tray(App& app, TrayConfig config) {
  auto& impl = app.impl();
  if (impl.tray) return std::unexpected("the tray icon exists already");
  if (config.id.empty()) return std::unexpected("the tray icon needs an id");

  auto tray = std::make_unique<TrayState>();
  tray->menu = gtk_menu_new();
  GtkWidget* first_item = nullptr;
  for (const auto& item : config.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_item_activated), new ItemBinding{&impl, item.id},
        [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    if (!first_item) first_item = widget;
  }
  gtk_widget_show_all(tray->menu);

  std::string icon_name;
  std::string icon_folder;
  if (config.use_default_icon && !impl.config.icon_pngs.empty()) {
    auto folder = write_icon(impl.config.icon_pngs.back(), config.id);
    if (folder) {
      icon_name = config.id;
      icon_folder = folder->string();
    } else {
      std::fprintf(stderr, "[nurv] the tray icon has no image: %s\n", folder.error().c_str());
    }
  }
  tray->indicator = icon_folder.empty()
                        ? app_indicator_new(config.id.c_str(), icon_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                        : app_indicator_new_with_path(config.id.c_str(), icon_name.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      icon_folder.c_str());
  if (!tray->indicator) {
    gtk_widget_destroy(tray->menu);
    return std::unexpected("cannot create the tray icon");
  }
  // Hosts show the item's title as its tooltip.
  app_indicator_set_title(tray->indicator, config.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  if (first_item) app_indicator_set_secondary_activate_target(tray->indicator, first_item);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);

  tray->config = std::move(config);
  impl.tray = std::move(tray);
  return {};
}

}  // namespace nurv::shell

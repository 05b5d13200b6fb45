#include "shell/gtk/gtk_tray.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace qbh::shell::gtk {

namespace {

constexpr std::filesystem::perms kIconDirMode = std::filesystem::perms(0700);
constexpr std::filesystem::perms kIconFileMode = std::filesystem::perms(0600);

struct MenuItemData {
  const TrayHandlers* handlers;
  std::string id;
};

// The indicator without the library's fallback to a GtkStatusIcon where no StatusNotifierItem host
// runs: that path reads past the end of GTK's icon search path and brings the process down now and
// then, and its XEmbed icon shows on hardly any current desktop anyway. Without a host the shell
// knows the icon is not shown, and the window is minimised rather than hidden.
GType indicator_without_fallback_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(AppIndicatorClass);
    info.class_init = [](gpointer klass, gpointer) {
      auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
      indicator_class->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
      indicator_class->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
    };
    info.instance_size = sizeof(AppIndicator);
    return g_type_register_static(APP_INDICATOR_TYPE, "QbhTrayIndicator", &info, GTypeFlags{});
  }();
  return type;
}

}  // namespace

struct GtkTray::Parts {
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;

  ~Parts() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }
};

GtkTray::GtkTray() : parts_(std::make_unique<Parts>()) {}

GtkTray::~GtkTray() {
  if (parts_->indicator != nullptr) g_signal_handlers_disconnect_by_data(parts_->indicator, this);
}

Result<std::unique_ptr<GtkTray>> GtkTray::create(const std::vector<TrayMenuItem>& items, TrayHandlers handlers,
                                                 std::span<const std::uint8_t> icon_png,
                                                 const std::filesystem::path& icon_dir) {
  if (auto made = fs::create_dirs(icon_dir, kIconDirMode); !made) return std::move(made).take_error();
  const std::string png(reinterpret_cast<const char*>(icon_png.data()), icon_png.size());
  if (auto written = fs::write_atomic(icon_dir / (std::string(kTrayIconName) + ".png"), png, kIconFileMode); !written) {
    return std::move(written).take_error();
  }

  std::unique_ptr<GtkTray> tray(new GtkTray());
  tray->handlers_ = std::move(handlers);
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
    g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* chosen = static_cast<MenuItemData*>(data);
                            if (chosen->handlers->on_menu_item) chosen->handlers->on_menu_item(chosen->id);
                          }),
                          new MenuItemData{&tray->handlers_, item.id},
                          [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  tray->parts_->menu = GTK_WIDGET(g_object_ref_sink(menu));

  // No tooltip is set; the library names the item by the program for hosts that want a title.
  auto* indicator = static_cast<AppIndicator*>(g_object_new(
      indicator_without_fallback_type(), "id", platform::kAppIdentifier, "category", "ApplicationStatus", "icon-name",
      kTrayIconName, "icon-theme-path", icon_dir.c_str(), nullptr));
  if (indicator == nullptr) return make_error("Failed to create the tray icon");
  tray->parts_->indicator = indicator;
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     const bool shown = connected != FALSE;
                     if (static_cast<GtkTray*>(data)->shown_.exchange(shown) == shown) return;
                     log::info(log::targets::kLib, "{}", shown ? kTrayShown : kTrayNotShown);
                   }),
                   tray.get());
  app_indicator_set_menu(indicator, GTK_MENU(tray->parts_->menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

}  // namespace qbh::shell::gtk

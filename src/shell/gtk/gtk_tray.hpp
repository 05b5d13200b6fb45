#pragma once
// The tray icon through the desktop's StatusNotifierItem host (libayatana-appindicator): the icon
// and its menu are exported on the session bus, where GNOME (with its AppIndicator support), KDE on
// Wayland or X11 and most current panels show them. There is no XEmbed fallback (see the .cpp).
// Main loop only.
#include "core/result.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace qbh::shell::gtk {

inline constexpr const char* kTrayShown = "A tray host shows the icon";
inline constexpr const char* kTrayNotShown = "No tray host shows the icon: closing the window minimises it";

// The icon's name in the folder handed to the host.
inline constexpr const char* kTrayIconName = "quillbarrow-host-tray";

class GtkTray {
 public:
  // `icon_png` is written as kTrayIconName + ".png" into `icon_dir`, which the host reads it from.
  static Result<std::unique_ptr<GtkTray>> create(const std::vector<TrayMenuItem>& items, TrayHandlers handlers,
                                                 std::span<const std::uint8_t> icon_png,
                                                 const std::filesystem::path& icon_dir);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // A host has taken the item (and has not gone since). Any thread.
  bool shown() const { return shown_.load(); }

 private:
  struct Parts;
  GtkTray();
  // Before the parts: the menu's and the indicator's handlers reach these until the parts go.
  TrayHandlers handlers_;
  std::atomic<bool> shown_{false};
  std::unique_ptr<Parts> parts_;
};

}  // namespace qbh::shell::gtk

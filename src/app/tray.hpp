#pragma once
// The tray: its menu in the saved language and its two handlers.
#include "command_layer/app_handle.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qbh::app {

// The menu in the language of the settings: English only for the text "en" exactly.
std::vector<shell::TrayMenuItem> tray_menu_items(const AppHandle& app);
std::vector<shell::TrayMenuItem> tray_menu_items(bool english);

void on_tray_menu_event(const AppHandle& app, std::string_view item_id);
// A left click released on the icon.
void on_tray_left_click(const AppHandle& app);

}  // namespace qbh::app

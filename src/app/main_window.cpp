/*
 * Shows the main window, then focuses it, and does nothing when the shell has none.
 */
#include "app/main_window.hpp"

namespace qbh::app {

void bring_main_window_to_front(const AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(shell::kMainWindow)) return;
  (void)shell.show_window(shell::kMainWindow);
  (void)shell.focus_window(shell::kMainWindow);
}

}  // namespace qbh::app

#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the main window with its web view, the command bridge,
// the embedded assets' URI scheme, and events to the page. Everything that touches GTK runs on the
// main loop; calls from other threads are posted there. It is handed what the window shows and who
// answers the page's calls; it knows nothing of the application that hands them over.
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/page_content.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace qbh::shell::gtk {

inline constexpr const char* kAssetScheme = "qbh";
inline constexpr const char* kAssetOrigin = "qbh://localhost";
inline constexpr const char* kTrayIconAsset = "icons/tray.png";
inline constexpr const char* kTrayIconFailure = "Failed to load tray icon";

enum class WindowEvent { close_requested, destroyed };

struct GtkShellOptions {
  bool automation = false;  // started by WebKitWebDriver: the web view is handed to its session
  bool start_unfocused = false;  // "--minimized": the window is shown, but does not take the focus
};

// The answer to one of the page's calls, given once, maybe later and from any thread.
using CallReply = std::function<void(Result<Json>)>;

class GtkShell final : public Shell {
 public:
  // `content` is read when the window is built, not before.
  GtkShell(const PageContent& content, GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Answers the page's command calls (every name but the "plugin:..." ones); installed before the
  // loop runs.
  using CommandHandler = std::function<void(std::string name, Json args, CallReply reply)>;
  void set_command_handler(CommandHandler handler);
  // The main window's event handler: for a close request, true lets the close go on.
  void set_window_event_handler(std::function<bool(WindowEvent)> handler);
  // Answers the page's "plugin:..." calls that the shell itself does not know; false when it does not
  // know the name either. `reply` may be called later, from any thread.
  using CallHandler = std::function<bool(const std::string& name, const Json& args, CallReply reply)>;
  void set_call_handler(CallHandler handler);
  // Runs `task` on the main loop (now when called there).
  void post(std::function<void()> task);

  // Creates the main window from the context's declaration and loads its page.
  Result<void> create_main_window();
  // Runs the main loop until exit(); answers the exit code.
  int run_loop();

  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  bool has_window(std::string_view window) override;
  Result<void> show_window(std::string_view window) override;
  Result<void> hide_window(std::string_view window) override;
  Result<void> minimize_window(std::string_view window) override;
  Result<void> focus_window(std::string_view window) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::shared_ptr<KeyValueStore>> open_store(std::string_view name) override;
  Result<void> set_autostart(bool enabled) override;
  Result<void> create_tray(const std::vector<TrayMenuItem>& items, TrayHandlers handlers) override;
  bool tray_shown() override;
  void exit(int code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The JSON text of the bridge's reply: {"ok": value} or {"err": "text"}.
std::string bridge_reply_text(const Result<Json>& result);

// The window edge a resize drag named by the page starts from ("East", "NorthWest", ...).
std::optional<int> resize_edge(std::string_view direction);

}  // namespace qbh::shell::gtk

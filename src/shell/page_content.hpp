#pragma once
// What the desktop shell's window shows: the main window's declaration, the content security policy
// its pages are served with, and the interface's files. The application fills it in before the
// window is built; the shell only reads it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qbh::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "QuillBarrow Host";
  int width = 1200;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
  bool center = true;
  bool visible = true;
  bool decorations = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;
  // The page's own background (style.css --bg): the window and the web view start in it, so no
  // light frame shows before the page paints.
  std::string background_color = "#14161a";
};

struct EmbeddedAsset {
  std::string_view path;  // "index.html", "assets/app.js", ...
  std::string_view mime;  // "text/html", ...
  std::span<const std::uint8_t> bytes;
};

struct PageContent {
  WindowConfig main_window;
  std::string content_security_policy;
  std::span<const EmbeddedAsset> assets;

  // The asset at a path of the asset origin ("" and "/" mean "index.html"); null when none.
  const EmbeddedAsset* find_asset(std::string_view path) const;
};

}  // namespace qbh::shell

#pragma once

namespace qbh::app {

inline constexpr const char* kWebviewArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kWebviewArgs = "--disable-gpu-compositing --disable-gpu-vsync";

// The application's single entry; returns the process's exit code.
int run(int argc, char** argv);

}  // namespace qbh::app

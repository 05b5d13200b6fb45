#pragma once
// A plain X client on the tests' private display ($DISPLAY): finds the application's top-level
// window, reads what the window system knows of it (geometry, map state, focus, properties, pixels)
// and works the real pointer through XTEST, below anything the page or WebDriver could fake.
#include "core/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::testing {

class X11Probe {
 public:
  using WindowId = unsigned long;
  struct Geometry {
    int x = 0;  // on the screen
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
  };

  static Result<std::unique_ptr<X11Probe>> open();
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  // The top-level window titled `title`, once one exists; none when `bound` passes first.
  std::optional<WindowId> find_window(std::string_view title);
  std::optional<WindowId> wait_for_window(std::string_view title, std::chrono::milliseconds bound);

  Result<Geometry> geometry(WindowId window);
  // Mapped, and every ancestor too: on the screen.
  bool viewable(WindowId window);
  // The window or one inside it holds the keyboard focus.
  bool has_focus(WindowId window);
  // A 32-bit CARDINAL property (_NET_WM_PID, _NET_WM_USER_TIME); none when unset.
  std::optional<std::uint32_t> cardinal(WindowId window, const char* property);
  using Rgb = std::array<std::uint8_t, 3>;
  // Red, green, blue of one pixel at a point of the window.
  Result<Rgb> pixel(WindowId window, int x, int y);
  // Every pixel of a rectangle of the window, row by row.
  Result<std::vector<Rgb>> pixels(WindowId window, int x, int y, unsigned width, unsigned height);

  // The real pointer, on the screen; button 1.
  void move_pointer(int x, int y);
  void press();
  void release();
  // Turns of the wheel where the pointer is: positive ones scroll down, negative ones up.
  void wheel(int turns);

 private:
  explicit X11Probe(void* display) : display_(display) {}
  void* display_;
};

}  // namespace qbh::testing

/*
 * Looks at windows and plays mouse input by talking to the X server directly, through Xlib and the
 * XTest extension. One connection, opened by open() and closed by the destructor, serves all the
 * methods, and window state is asked for anew on each call. Callers usually get a window id from
 * find_window() or wait_for_window() and pass it to the queries. An id can go stale at any moment;
 * the queries then answer with an error, false or nothing. Input methods flush the connection, as
 * they wait for no reply.
 */
#include "support/x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace qbh::testing {

namespace {

constexpr std::chrono::milliseconds kPoll{20};
constexpr int kLeftButton = 1;
// X reports the wheel as presses of buttons 4 (up) and 5 (down).
constexpr unsigned kWheelUpButton = 4;
constexpr unsigned kWheelDownButton = 5;

Display* as_display(void* display) { return static_cast<Display*>(display); }

// A window that went away between two requests is an answer ("not there"), not a reason to end
// the test binary, which is what Xlib's default handler does.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName reads. A
// window with neither gives an empty name.
std::string name_of(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  // The length counts 32-bit units, so 1024 reads up to 4096 bytes. A property that is absent or
  // of another type fails the type check.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && type == utf8) {
    name.assign(reinterpret_cast<const char*>(data), count);
  }
  // Xlib can return a buffer even when the type did not match, so it is freed whatever the checks
  // said.
  if (data != nullptr) XFree(data);
  if (!name.empty()) return name;
  char* plain = nullptr;
  if (XFetchName(display, window, &plain) != 0 && plain != nullptr) {
    name = plain;
    XFree(plain);
  }
  return name;
}

// Scales one colour channel to 0..255 whatever its width. With mask 0xF800 and pixel 0x8000 the
// shift is 11, the value 16 and the top 31, which gives 16 * 255 / 31 = 131. An 8-bit channel has
// top 255 and passes through unchanged.
unsigned component(unsigned long pixel, unsigned long mask) {
  // A zero mask has no set bit, so the shift loop below would not end.
  if (mask == 0) return 0;
  unsigned shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long top = mask >> shift;
  return static_cast<unsigned>(value * 255UL / top);
}

}  // namespace

Result<std::unique_ptr<X11Probe>> X11Probe::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return make_error("cannot open the X display");
  // Xlib keeps one error handler for the whole process, so this also covers other connections in
  // the test binary.
  XSetErrorHandler(ignore_errors);
  return std::unique_ptr<X11Probe>(new X11Probe(display));
}

X11Probe::~X11Probe() { XCloseDisplay(as_display(display_)); }

// Looks only at the direct children of the root window and compares the whole title. Among several
// matches the lowest in the stacking order wins, since XQueryTree lists children from bottom to
// top.
std::optional<X11Probe::WindowId> X11Probe::find_window(std::string_view title) {
  Display* display = as_display(display_);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<WindowId> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && !found; ++i) {
      if (name_of(display, children[i]) == title) found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Looks at least once, so a bound of zero is a single check.
std::optional<X11Probe::WindowId> X11Probe::wait_for_window(std::string_view title, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    if (auto window = find_window(title)) return window;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

Result<X11Probe::Geometry> X11Probe::geometry(WindowId window) {
  Display* display = as_display(display_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return make_error("the window is gone");
  Geometry geometry;
  Window child = 0;
  // The attributes give a position relative to the parent window. Translating the window's own
  // corner (0, 0) to the root gives screen coordinates instead.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &geometry.x, &geometry.y, &child);
  geometry.width = static_cast<unsigned>(attributes.width);
  geometry.height = static_cast<unsigned>(attributes.height);
  return geometry;
}

// IsViewable asks more than being mapped: the ancestors must be mapped as well. A window that is
// gone counts as not viewable.
bool X11Probe::viewable(WindowId window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(as_display(display_), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool X11Probe::has_focus(WindowId window) {
  Display* display = as_display(display_);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const Window root_window = DefaultRootWindow(display);
  // The focus may sit on a window nested inside the one asked about, so the walk goes from the
  // focused window up through its parents. It ends without a match at the root, or at once when
  // the focus is on nothing or follows the pointer.
  while (focus != 0 && focus != PointerRoot && focus != root_window) {
    if (focus == window) return true;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return false;
}

// Reads a property that must hold exactly one 32-bit CARDINAL; a missing one, another type or an
// empty one gives no value.
std::optional<std::uint32_t> X11Probe::cardinal(WindowId window, const char* property) {
  Display* display = as_display(display_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<std::uint32_t> value;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32 && count == 1) {
    // Xlib hands 32-bit items over as longs.
    value = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return value;
}

Result<X11Probe::Rgb> X11Probe::pixel(WindowId window, int x, int y) {
  auto one = pixels(window, x, y, 1, 1);
  if (!one) return std::move(one).take_error();
  // A 1 by 1 read that succeeded holds exactly one entry, so front() is valid.
  return one->front();
}

// Coordinates are relative to the window, and the result is row by row: with width 10, the pixel
// at column 3, row 2 is entry 2 * 10 + 3 = 23. The X server refuses a window that is not viewable
// or a rectangle reaching outside it, which shows up here as a null image.
Result<std::vector<X11Probe::Rgb>> X11Probe::pixels(WindowId window, int x, int y, unsigned width, unsigned height) {
  XImage* image = XGetImage(as_display(display_), window, x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return make_error("cannot read the window's pixels");
  std::vector<Rgb> out;
  out.reserve(static_cast<std::size_t>(width) * height);
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned column = 0; column < width; ++column) {
      const unsigned long value = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
      out.push_back({static_cast<std::uint8_t>(component(value, image->red_mask)),
                     static_cast<std::uint8_t>(component(value, image->green_mask)),
                     static_cast<std::uint8_t>(component(value, image->blue_mask))});
    }
  }
  XDestroyImage(image);
  return out;
}

// Takes screen coordinates, so a point inside a window needs the offset from geometry() added.
void X11Probe::move_pointer(int x, int y) {
  Display* display = as_display(display_);
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XFlush(display);
}

// The button stays down until release(), so moving the pointer in between makes a drag.
void X11Probe::press() {
  XTestFakeButtonEvent(as_display(display_), kLeftButton, True, CurrentTime);
  XFlush(as_display(display_));
}

void X11Probe::release() {
  XTestFakeButtonEvent(as_display(display_), kLeftButton, False, CurrentTime);
  XFlush(as_display(display_));
}

// A positive count turns down and a negative one up: 3 sends three clicks of button 5, -2 two
// clicks of button 4, and 0 none. Each turn needs its own press and release, as X has no event for
// a distance.
void X11Probe::wheel(int turns) {
  Display* display = as_display(display_);
  const unsigned button = turns > 0 ? kWheelDownButton : kWheelUpButton;
  for (int turn = 0; turn < (turns > 0 ? turns : -turns); ++turn) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  XFlush(display);
}

}  // namespace qbh::testing

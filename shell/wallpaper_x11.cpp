#include "shell/wallpaper_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace vistrello {

namespace {

// The window a property of `window` names (a WINDOW-typed property of one item); 0 when
// there is none.
Window WindowProperty(Display* display, Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window out = 0;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
    out = *reinterpret_cast<Window*>(data);
  if (data != nullptr) XFree(data);
  return out;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// A window manager that follows EWMH: its check window names itself as well (a check window
// left behind by one that ended does not count, nor one that is gone).
bool EwmhWindowManagerRuns(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window named = WindowProperty(display, DefaultRootWindow(display), check);
  if (named == 0) return false;
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
  const Window self = WindowProperty(display, named, check);
  XSync(display, False);
  XSetErrorHandler(previous);
  return self == named;
}

void SetAtoms(Display* display, Window window, const char* property,
              const std::vector<const char*>& names) {
  std::vector<Atom> atoms;
  for (const char* name : names) atoms.push_back(XInternAtom(display, name, False));
  XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

}  // namespace

std::optional<std::uint64_t> PrepareX11WallpaperWindow(std::string* error) {
  // Kept open for the life of the process: the window goes with its connection.
  static Display* display = nullptr;
  if (display == nullptr) display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (error != nullptr) *error = "the X display cannot be opened (DISPLAY)";
    return std::nullopt;
  }
  const Window root = DefaultRootWindow(display);
  if (!EwmhWindowManagerRuns(display)) return static_cast<std::uint64_t>(root);

  const int screen = DefaultScreen(display);
  const unsigned width = static_cast<unsigned>(DisplayWidth(display, screen));
  const unsigned height = static_cast<unsigned>(DisplayHeight(display, screen));
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  const Window window = XCreateWindow(display, root, 0, 0, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixel, &attributes);
  XStoreName(display, window, "Vistrello wallpaper");
  XClassHint classHint{const_cast<char*>("vistrello"), const_cast<char*>("Vistrello")};
  XSetClassHint(display, window, &classHint);
  // A desktop takes no focus.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(display, window, &hints);
  SetAtoms(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
  SetAtoms(display, window, "_NET_WM_STATE",
           {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
            "_NET_WM_STATE_SKIP_PAGER"});
  const unsigned long allDesktops = 0xFFFFFFFFul;
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
  XMapWindow(display, window);
  XSync(display, False);
  return static_cast<std::uint64_t>(window);
}

}  // namespace vistrello

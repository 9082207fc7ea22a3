#include "shell/wallpaper_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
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

// Kept open for the life of the process: the window goes with its connection.
Display* wallpaperDisplay = nullptr;

// The items of a 32-bit property (ATOM, CARDINAL or WINDOW lists), at most `most`.
std::vector<unsigned long> Items(Display* display, Window window, Atom property, Atom kind,
                                 long most) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, property, 0, most, False, kind, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == kind && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

class X11CoverWatch : public FrameHold {
 public:
  X11CoverWatch(Display* display, Window window) : display_(display), window_(window) {
    clientList_ = XInternAtom(display, "_NET_CLIENT_LIST", False);
    state_ = XInternAtom(display, "_NET_WM_STATE", False);
    fullScreen_ = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    maximisedVert_ = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    maximisedHorz_ = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    hidden_ = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    frameExtents_ = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSelectInput(display, window, VisibilityChangeMask | StructureNotifyMask);
    XWindowAttributes attributes;
    mapped_ = XGetWindowAttributes(display, window, &attributes) != 0 &&
              attributes.map_state == IsViewable;
    XSync(display, False);
  }

  bool Held() override {
    // Looking at the clients reads the socket: events that come in meanwhile wait in Xlib's
    // queue, where a poll of the socket would not see them, so they are read until none is
    // left.
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.xany.window == window_) {
          if (event.type == VisibilityNotify)
            obscured_ = event.xvisibility.state == VisibilityFullyObscured;
          else if (event.type == UnmapNotify)
            mapped_ = false;
          else if (event.type == MapNotify)
            mapped_ = true;
        }
        // Any change of the clients, their states or their places: looked at again.
        if (event.type == PropertyNotify || event.type == ConfigureNotify ||
            event.type == MapNotify || event.type == UnmapNotify || event.type == DestroyNotify)
          dirty_ = true;
      }
      if (!dirty_) break;
      dirty_ = false;
      covered_ = Covered();
    }
    return !mapped_ || obscured_ || covered_;
  }

  int WaitFd() override { return ConnectionNumber(display_); }

 private:
  // Whether full-screen or maximised clients (with their frames) cover nearly all the
  // wallpaper: a grid of points over it, all but a strip (a panel, a title bar) inside them.
  bool Covered() {
    const std::vector<unsigned long> clients =
        Items(display_, DefaultRootWindow(display_), clientList_, XA_WINDOW, 4096);
    struct Box {
      long left, top, right, bottom;
    };
    std::vector<Box> boxes;
    for (const unsigned long item : clients) {
      const Window client = static_cast<Window>(item);
      if (client == window_) continue;
      // New clients are watched from here on; asking again costs nothing.
      XSelectInput(display_, client, PropertyChangeMask | StructureNotifyMask);
      const std::vector<unsigned long> state = Items(display_, client, state_, XA_ATOM, 64);
      const auto has = [&](Atom atom) {
        return std::find(state.begin(), state.end(), atom) != state.end();
      };
      if (has(hidden_) || !(has(fullScreen_) || (has(maximisedVert_) && has(maximisedHorz_))))
        continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, client, &attributes) == 0 ||
          attributes.map_state != IsViewable)
        continue;
      int x = 0, y = 0;
      Window child = 0;
      if (!XTranslateCoordinates(display_, client, DefaultRootWindow(display_), 0, 0, &x, &y,
                                 &child))
        continue;
      Box box{x, y, x + attributes.width, y + attributes.height};
      const std::vector<unsigned long> frame =
          Items(display_, client, frameExtents_, XA_CARDINAL, 4);
      if (frame.size() == 4) {
        box.left -= static_cast<long>(frame[0] & 0xFFFF);
        box.right += static_cast<long>(frame[1] & 0xFFFF);
        box.top -= static_cast<long>(frame[2] & 0xFFFF);
        box.bottom += static_cast<long>(frame[3] & 0xFFFF);
      }
      boxes.push_back(box);
    }
    if (boxes.empty()) return false;
    XWindowAttributes own;
    if (XGetWindowAttributes(display_, window_, &own) == 0) return false;
    int ox = 0, oy = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);
    constexpr int kGrid = 32;
    int inside = 0;
    for (int j = 0; j < kGrid; ++j) {
      for (int i = 0; i < kGrid; ++i) {
        const long px = ox + (2 * i + 1) * own.width / (2 * kGrid);
        const long py = oy + (2 * j + 1) * own.height / (2 * kGrid);
        for (const Box& b : boxes) {
          if (px >= b.left && px < b.right && py >= b.top && py < b.bottom) {
            ++inside;
            break;
          }
        }
      }
    }
    return inside * 100 >= kGrid * kGrid * 95;
  }

  Display* display_;
  Window window_;
  Atom clientList_, state_, fullScreen_, maximisedVert_, maximisedHorz_, hidden_, frameExtents_;
  bool mapped_ = true;
  bool obscured_ = false;
  bool covered_ = false;
  bool dirty_ = true;
};

}  // namespace

std::unique_ptr<FrameHold> WatchX11WallpaperCover(std::uint64_t window) {
  Display* display = wallpaperDisplay;
  if (display == nullptr || window == DefaultRootWindow(display)) return nullptr;
  return std::make_unique<X11CoverWatch>(display, static_cast<Window>(window));
}

std::optional<std::uint64_t> PrepareX11WallpaperWindow(std::string* error) {
  Display*& display = wallpaperDisplay;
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

/*
 * Decides how the wallpaper gets onto an X11 display and keeps track of whether it can be seen
 * there. PrepareX11Wallpaper opens a connection, then reports the root window when no EWMH window
 * manager runs, gives an error when another desktop window is shown, or hands the connection to a
 * platform. State owns the connection, the list of our windows and the flags that Read updates
 * from events. Hidden, Gone and TakeMonitorChange call Read first, so they answer from the latest
 * events; creating or moving a window only sets `dirty`, and the next Read works out the cover
 * anew.
 */
#include "shell/wallpaper_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vistrello {

namespace {

// The items of a 32-bit property (ATOM, CARDINAL or WINDOW lists), at most `most`.
std::vector<unsigned long> Items(Display* display, Window window, Atom property, Atom kind,
                                 long most) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The result counts only with the type and format asked for; otherwise the list stays empty, the
  // same as for a property that is not set.
  if (XGetWindowProperty(display, window, property, 0, most, False, kind, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == kind && format == 32) {
    // Xlib hands out 32-bit items as an array of long, which has 64 bits on most 64-bit systems,
    // so they must not be read as 32-bit integers.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// The window a property of `window` names (a WINDOW-typed property of one item); 0 when
// there is none.
Window WindowProperty(Display* display, Window window, Atom property) {
  const std::vector<unsigned long> items = Items(display, window, property, XA_WINDOW, 1);
  return items.size() == 1 ? static_cast<Window>(items.front()) : 0;
}

// Xlib's default handler ends the process on an error such as BadWindow; this one lets it go on.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Runs `query` with the errors of windows that went meanwhile ignored.
template <typename Query>
void Quietly(Display* display, Query query) {
  // Errors arrive later than the requests that cause them. This sync lets those of earlier
  // requests reach the previous handler, and the one after the query collects the query's own
  // before that handler is put back. The handler is one for the whole process, not for this
  // display.
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
  query();
  XSync(display, False);
  XSetErrorHandler(previous);
}

void SetAtoms(Display* display, Window window, const char* property,
              const std::vector<const char*>& names) {
  std::vector<Atom> atoms;
  // False makes the server create an atom it does not know yet, so the name always has one.
  for (const char* name : names) atoms.push_back(XInternAtom(display, name, False));
  XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

// Where the window is to be: a window manager places a window without these hints as it likes.
void SetPlace(Display* display, Window window, int x, int y, int width, int height) {
  XSizeHints size{};
  size.flags = USPosition | USSize | PPosition | PSize;
  size.x = x;
  size.y = y;
  size.width = width;
  size.height = height;
  XSetWMNormalHints(display, window, &size);
}

}  // namespace

struct X11WallpaperWindows::State {
  explicit State(Display* d) : display(d) {
    clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    state = XInternAtom(display, "_NET_WM_STATE", False);
    fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    maximisedVert = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    maximisedHorz = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    frameExtents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    desktopType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    // Monitors came with RandR 1.5. Their changes are asked for from the start: one before
    // the first window is made is a change as well.
    int errorBase = 0, major = 0, minor = 0;
    // Without 1.5 `randr` stays false: Monitors then gives an empty list and Read does not compare
    // events with the event base.
    if (XRRQueryExtension(display, &randrEventBase, &errorBase) &&
        XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
      randr = true;
      XRRSelectInput(display, DefaultRootWindow(display),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
  }
  // Closing the connection also makes the server destroy the desktop windows created on it.
  ~State() { XCloseDisplay(display); }

  // What the events have said about one of our windows. It starts as not mapped, so Hidden is true
  // until its MapNotify has been read.
  struct Watched {
    Window window = 0;
    bool mapped = false;
    bool obscured = false;
    bool covered = false;
    bool gone = false;
  };

  // The pointer goes into `windows` and holds only until a window is added or erased.
  Watched* Find(Window window) {
    for (Watched& w : windows)
      if (w.window == window) return &w;
    return nullptr;
  }

  bool Ours(Window window) const {
    return std::any_of(windows.begin(), windows.end(),
                       [&](const Watched& w) { return w.window == window; });
  }

  // Looking at the clients reads the socket: events that come in meanwhile wait in Xlib's
  // queue, where a poll of the socket would not see them, so they are read until none is
  // left.
  void Read() {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // The extension's events are numbered from a base the server assigns, so they are compared
        // with base plus offset.
        if (randr && (event.type == randrEventBase + RRScreenChangeNotify ||
                      event.type == randrEventBase + RRNotify)) {
          // Brings Xlib's own record of the screen size up to date, which it does not do by
          // itself.
          XRRUpdateConfiguration(&event);
          monitorsChanged = true;
          continue;
        }
        // Null for events of the root window and of other clients; those matter only through
        // `dirty` below.
        if (Watched* w = Find(event.xany.window)) {
          if (event.type == VisibilityNotify)
            w->obscured = event.xvisibility.state == VisibilityFullyObscured;
          else if (event.type == UnmapNotify)
            w->mapped = false;
          else if (event.type == MapNotify)
            w->mapped = true;
          else if (event.type == DestroyNotify)
            w->gone = true;
        }
        // Any change of the clients, their states or their places: looked at again.
        if (event.type == PropertyNotify || event.type == ConfigureNotify ||
            event.type == MapNotify || event.type == UnmapNotify || event.type == DestroyNotify)
          dirty = true;
      }
      if (!dirty) break;
      // Cleared before the work, so that an event read in the next round can set it again.
      // UpdateCovered talks to the server and may queue such events, hence the outer loop.
      dirty = false;
      UpdateCovered();
    }
  }

  struct Box {
    long left, top, right, bottom;
  };

  // The full-screen and maximised clients that are shown, with their frames.
  std::vector<Box> CoveringClients() {
    const Window root = DefaultRootWindow(display);
    std::vector<Box> boxes;
    // The window manager keeps this list on the root window; a change of it arrives as a
    // PropertyNotify there.
    for (const unsigned long item : Items(display, root, clientList, XA_WINDOW, 4096)) {
      const Window client = static_cast<Window>(item);
      // Our window does not cover itself. The XSelectInput below would also replace its event mask
      // and stop the VisibilityNotify events that Read needs.
      if (Ours(client)) continue;
      // New clients are watched from here on; asking again costs nothing.
      XSelectInput(display, client, PropertyChangeMask | StructureNotifyMask);
      const std::vector<unsigned long> states = Items(display, client, state, XA_ATOM, 64);
      const auto has = [&](Atom atom) {
        return std::find(states.begin(), states.end(), atom) != states.end();
      };
      // Maximised in one direction alone does not count: such a window leaves a good part of the
      // desktop in view.
      if (has(hidden) || !(has(fullScreen) || (has(maximisedVert) && has(maximisedHorz)))) continue;
      XWindowAttributes attributes;
      // IsViewable also requires the parents to be mapped, so a client inside an unmapped frame is
      // left out.
      if (XGetWindowAttributes(display, client, &attributes) == 0 ||
          attributes.map_state != IsViewable)
        continue;
      int x = 0, y = 0;
      Window child = 0;
      // A window manager may have put the client into a frame, and its own x and y are then
      // relative to that. Translating its corner gives root coordinates, which all boxes use.
      if (!XTranslateCoordinates(display, client, root, 0, 0, &x, &y, &child)) continue;
      Box box{x, y, x + attributes.width, y + attributes.height};
      const std::vector<unsigned long> frame = Items(display, client, frameExtents, XA_CARDINAL, 4);
      // The order of the property is left, right, top, bottom, unlike that of Box. The mask limits
      // each extent to 65535.
      if (frame.size() == 4) {
        box.left -= static_cast<long>(frame[0] & 0xFFFF);
        box.right += static_cast<long>(frame[1] & 0xFFFF);
        box.top -= static_cast<long>(frame[2] & 0xFFFF);
        box.bottom += static_cast<long>(frame[3] & 0xFFFF);
      }
      boxes.push_back(box);
    }
    return boxes;
  }

  // Whether the boxes cover nearly all of the window: a grid of points over it, all but a
  // strip (a panel, a title bar) inside them.
  bool CoveredBy(Window window, const std::vector<Box>& boxes) {
    if (boxes.empty()) return false;
    XWindowAttributes own;
    // A window that cannot be asked counts as not covered.
    if (XGetWindowAttributes(display, window, &own) == 0) return false;
    int ox = 0, oy = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &ox, &oy, &child);
    constexpr int kGrid = 32;
    int inside = 0;
    for (int j = 0; j < kGrid; ++j) {
      for (int i = 0; i < kGrid; ++i) {
        // Takes the middle of each grid cell: for a width of 1920 the points are at 30, 90 and so
        // on up to 1890 from the left edge.
        const long px = ox + (2 * i + 1) * own.width / (2 * kGrid);
        const long py = oy + (2 * j + 1) * own.height / (2 * kGrid);
        for (const Box& b : boxes) {
          if (px >= b.left && px < b.right && py >= b.top && py < b.bottom) {
            ++inside;
            // A point under several boxes counts once, so overlapping windows do not add up, while
            // two side by side can cover the desktop together.
            break;
          }
        }
      }
    }
    // At least 973 of the 1024 points are needed. On a window 1080 high the first rows lie at 16
    // and 50: a panel of 50 pixels above a maximised window costs one row, 992 points remain and
    // it is covered; one of 51 costs two, and 960 are too few.
    return inside * 100 >= kGrid * kGrid * 95;
  }

  // Clients go at any moment, the list naming them for a while yet: what is asked of them
  // meanwhile fails, quietly.
  void UpdateCovered() {
    Quietly(display, [&] {
      const std::vector<Box> boxes = CoveringClients();
      // The clients are looked at once for all of our windows.
      for (Watched& w : windows)
        if (!w.gone) w.covered = CoveredBy(w.window, boxes);
    });
  }

  // The first mapped desktop-type window under `window`, `depth` levels down at most (a
  // window manager puts the clients into frames of its own).
  Window FindDesktop(Window window, int depth) {
    const std::vector<unsigned long> types = Items(display, window, windowType, XA_ATOM, 16);
    // Our own windows have the desktop type too and must not be taken for another program's.
    if (std::find(types.begin(), types.end(), desktopType) != types.end() && !Ours(window)) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, window, &attributes) != 0 &&
          attributes.map_state == IsViewable)
        return window;
    }
    if (depth == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // The children come in stacking order, lowest first. The search goes into each in turn and
    // stops at the first find, and the list is Xlib's, to be freed even when it held nothing.
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && found == 0; ++i)
        found = FindDesktop(children[i], depth - 1);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display;
  Atom clientList, state, fullScreen, maximisedVert, maximisedHorz, hidden, frameExtents;
  Atom windowType, desktopType;
  std::vector<Watched> windows;
  bool dirty = true;
  bool randr = false;
  int randrEventBase = 0;
  bool monitorsChanged = false;
};

X11WallpaperWindows::X11WallpaperWindows(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11WallpaperWindows::~X11WallpaperWindows() = default;

std::unique_ptr<X11WallpaperWindows> X11WallpaperWindows::Open(std::string* error) {
  // A null name means the display in the DISPLAY variable.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (error != nullptr) *error = "the X display cannot be opened (DISPLAY)";
    return nullptr;
  }
  return std::unique_ptr<X11WallpaperWindows>(
      new X11WallpaperWindows(std::make_unique<State>(display)));
}

// EWMH has the manager name a check window on the root window, and that window name itself in the
// same property. Both have to agree.
bool X11WallpaperWindows::EwmhWindowManagerRuns() {
  Display* display = state_->display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window named = WindowProperty(display, DefaultRootWindow(display), check);
  if (named == 0) return false;
  // A check window left behind by one that ended does not count, nor one that is gone.
  Window self = 0;
  // The window named may be gone; the error is then ignored, `self` stays 0 and the answer is
  // false.
  Quietly(display, [&] { self = WindowProperty(display, named, check); });
  return self == named;
}

std::optional<X11WallpaperWindows::DesktopOwner> X11WallpaperWindows::OtherDesktopWindow() {
  Display* display = state_->display;
  std::optional<DesktopOwner> owner;
  Quietly(display, [&] {
    // Three levels below the root reach a client inside nested frames without walking through
    // whole programs.
    const Window desktop = state_->FindDesktop(DefaultRootWindow(display), 3);
    if (desktop == 0) return;
    owner = DesktopOwner{{}, {}, static_cast<std::uint64_t>(desktop)};
    XClassHint hint{};
    // The class is only for telling the user; without it the owner still has the window's id.
    if (XGetClassHint(display, desktop, &hint) != 0) {
      if (hint.res_name != nullptr) owner->name = hint.res_name;
      if (hint.res_class != nullptr) owner->className = hint.res_class;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
  });
  return owner;
}

std::uint64_t X11WallpaperWindows::RootWindowId() {
  return static_cast<std::uint64_t>(DefaultRootWindow(state_->display));
}

std::uint64_t X11WallpaperWindows::CreateDesktopWindow(int x, int y, int width, int height) {
  Display* display = state_->display;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  // The server fills the window with black where nothing has been drawn yet.
  attributes.background_pixel = BlackPixel(display, screen);
  // X refuses a width or height of 0 with BadValue, hence the least size of 1.
  const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y,
                                      static_cast<unsigned>(std::max(width, 1)),
                                      static_cast<unsigned>(std::max(height, 1)), 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixel, &attributes);
  XStoreName(display, window, "Vistrello wallpaper");
  // PrepareX11Wallpaper knows a running wallpaper by the name "vistrello", so the two must stay
  // the same.
  XClassHint classHint{const_cast<char*>("vistrello"), const_cast<char*>("Vistrello")};
  XSetClassHint(display, window, &classHint);
  // A desktop takes no focus.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(display, window, &hints);
  // The hints, type and states are set before the map, because a window manager reads them when it
  // first handles the window.
  SetPlace(display, window, x, y, width, height);
  SetAtoms(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
  SetAtoms(display, window, "_NET_WM_STATE",
           {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
            "_NET_WM_STATE_SKIP_PAGER"});
  // An unsigned long although the property has 32-bit items: Xlib reads them from an array of
  // long.
  const unsigned long allDesktops = 0xFFFFFFFFul;
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
  // Its cover is watched from before it is mapped: the map itself is an event.
  if (state_->windows.empty())
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XSelectInput(display, window, VisibilityChangeMask | StructureNotifyMask);
  // Added before the map, so that Read finds an entry to mark when the MapNotify comes in.
  state_->windows.push_back({window});
  state_->dirty = true;
  XMapWindow(display, window);
  XSync(display, False);
  return static_cast<std::uint64_t>(window);
}

void X11WallpaperWindows::DestroyDesktopWindow(std::uint64_t window) {
  auto& windows = state_->windows;
  const auto it = std::find_if(windows.begin(), windows.end(), [&](const State::Watched& w) {
    return w.window == static_cast<Window>(window);
  });
  if (it == windows.end()) return;
  // Copied because erasing the entry invalidates the iterator.
  const Window id = it->window;
  const bool gone = it->gone;
  windows.erase(it);
  // For a window that is gone there is nothing left to destroy. One whose DestroyNotify has not
  // been read yet may be gone too, so the errors are ignored.
  if (!gone) Quietly(state_->display, [&] { XDestroyWindow(state_->display, id); });
}

bool X11WallpaperWindows::Hidden(std::uint64_t window) {
  state_->Read();
  const State::Watched* w = state_->Find(static_cast<Window>(window));
  // An unknown window counts as hidden here but not as gone in Gone. Both `obscured` and `covered`
  // are asked because a compositor may keep the server from reporting a window as obscured.
  return w == nullptr || w->gone || !w->mapped || w->obscured || w->covered;
}

bool X11WallpaperWindows::Gone(std::uint64_t window) {
  state_->Read();
  const State::Watched* w = state_->Find(static_cast<Window>(window));
  return w != nullptr && w->gone;
}

bool X11WallpaperWindows::MonitorsKnown() { return state_->randr; }

std::vector<X11WallpaperWindows::Monitor> X11WallpaperWindows::Monitors() {
  std::vector<Monitor> out;
  if (!state_->randr) return out;
  Display* display = state_->display;
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (monitors == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    if (m.width <= 0 || m.height <= 0) continue;
    Monitor monitor{{}, m.x, m.y, m.width, m.height};
    if (m.name != 0) {
      if (char* name = XGetAtomName(display, m.name)) {
        monitor.name = name;
        XFree(name);
      }
    }
    // The number is the place in the server's list, before the primary is moved to the front of
    // ours.
    if (monitor.name.empty()) monitor.name = "monitor " + std::to_string(i);
    // SDL lists the primary first as well.
    if (m.primary)
      out.insert(out.begin(), std::move(monitor));
    else
      out.push_back(std::move(monitor));
  }
  XRRFreeMonitors(monitors);
  return out;
}

bool X11WallpaperWindows::TakeMonitorChange() {
  state_->Read();
  const bool changed = state_->monitorsChanged;
  // Reading takes the change: the next call is false unless another event came in, however many
  // events this one stood for.
  state_->monitorsChanged = false;
  return changed;
}

void X11WallpaperWindows::MoveDesktopWindow(std::uint64_t window, int x, int y, int width,
                                            int height) {
  State::Watched* w = state_->Find(static_cast<Window>(window));
  if (w == nullptr || w->gone) return;
  Display* display = state_->display;
  Quietly(display, [&] {
    // The hints go first, so that a window manager handling the move finds the new place in them.
    SetPlace(display, w->window, x, y, width, height);
    XMoveResizeWindow(display, w->window, x, y, static_cast<unsigned>(std::max(width, 1)),
                      static_cast<unsigned>(std::max(height, 1)));
  });
  state_->dirty = true;
}

bool X11WallpaperWindows::EventsQueued() {
  // Sends what is waiting to go out and reads what has arrived, without blocking. It also counts
  // events already in Xlib's queue, which a poll of ConnectionFd would not show.
  return XEventsQueued(state_->display, QueuedAfterFlush) > 0;
}

int X11WallpaperWindows::ConnectionFd() { return ConnectionNumber(state_->display); }

X11Wallpaper PrepareX11Wallpaper() {
  X11Wallpaper out;
  std::unique_ptr<X11WallpaperWindows> windows = X11WallpaperWindows::Open(&out.error);
  if (!windows) return out;
  if (!windows->EwmhWindowManagerRuns()) {
    // The window's id belongs to the server, so it stays valid after this connection closes on
    // return.
    out.rootWindow = windows->RootWindowId();
    // The root window lives on SDL's connection; this one is done with.
    return out;
  }
  if (const std::optional<X11WallpaperWindows::DesktopOwner> owner =
          windows->OtherDesktopWindow()) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(owner->window));
    // Tested before the general message, as a second wallpaper calls for other advice than a file
    // manager's desktop.
    if (owner->name == "vistrello") {
      out.error = std::string("a wallpaper runs already (the desktop window ") + id +
                  " is vistrello's); end it (SIGTERM) before starting another";
      out.alreadyRuns = true;
      return out;
    }
    const std::string wmClass = owner->name.empty() && owner->className.empty()
                                    ? std::string("none, window ") + id
                                    : "\"" + owner->name + "\", \"" + owner->className + "\"";
    out.error =
        "another program shows the desktop's icons in a desktop window of its own (WM_CLASS " +
        wmClass +
        "), which the wallpaper would cover; to let the wallpaper show, turn that program's "
        "desktop off (pcmanfm: start it without --desktop; xfdesktop, caja or nemo-desktop: "
        "end it or turn its desktop icons off) and start the wallpaper again";
    return out;
  }
  // The platform takes over the connection, on which its windows are then made.
  out.platform = CreateX11WallpaperPlatform(std::move(windows));
  return out;
}

}  // namespace vistrello

// The live wallpaper on X11: the windows the scene is drawn in, behind everything, and what
// covers them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/screensaver.h"

namespace vistrello {

// The desktop windows of the wallpaper on a connection of their own, and what the window
// manager and the other clients do to them. Xlib stays inside (its macros clash with the
// graphics layer's names).
class X11WallpaperWindows {
 public:
  // Nothing, with the reason in *error, when there is no X display.
  static std::unique_ptr<X11WallpaperWindows> Open(std::string* error);
  ~X11WallpaperWindows();
  X11WallpaperWindows(const X11WallpaperWindows&) = delete;
  X11WallpaperWindows& operator=(const X11WallpaperWindows&) = delete;

  // A window manager that follows EWMH: the root names a `_NET_SUPPORTING_WM_CHECK` window
  // that names itself.
  bool EwmhWindowManagerRuns();
  // A mapped `_NET_WM_WINDOW_TYPE_DESKTOP` window of another client (the icons of a desktop:
  // pcmanfm --desktop, xfdesktop, caja, ...; another wallpaper), if any: its WM_CLASS (empty
  // when it has none) and its id.
  struct DesktopOwner {
    std::string name, className;
    std::uint64_t window = 0;
  };
  std::optional<DesktopOwner> OtherDesktopWindow();
  std::uint64_t RootWindowId();

  // A new window at the rectangle (root coordinates), of type `_NET_WM_WINDOW_TYPE_DESKTOP`,
  // below all others, on every workspace, left out of the taskbar and the pager, taking no
  // focus; mapped, and watched from then on.
  std::uint64_t CreateDesktopWindow(int x, int y, int width, int height);
  void DestroyDesktopWindow(std::uint64_t window);

  // Whether nobody can see the window: it is unmapped or fully obscured, or full-screen or
  // maximised clients of the window manager's client list cover (nearly) all of it. Reads
  // what has come in, without blocking.
  bool Hidden(std::uint64_t window);
  // Whether another client destroyed the window (read as Hidden reads).
  bool Gone(std::uint64_t window);
  // The monitors as RandR says now, the primary first, each named (the output's name for the
  // monitors RandR makes of the outputs itself). Nothing when the server's RandR is older
  // than 1.5 (which has no monitors): then SDL's displays, as they were at the start, serve.
  struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
  };
  bool MonitorsKnown();
  std::vector<Monitor> Monitors();
  // Whether RandR said that a monitor was turned on or off or changed its place or size since
  // the last call (read as Hidden reads).
  bool TakeMonitorChange();
  // Puts a desktop window at a new rectangle (its monitor moved or changed its mode).
  void MoveDesktopWindow(std::uint64_t window, int x, int y, int width, int height);

  // Whether events wait in the connection's queue already (a poll of its socket would not see
  // them), and the socket to poll.
  bool EventsQueued();
  int ConnectionFd();

 private:
  struct State;
  explicit X11WallpaperWindows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The saver's Full mode as desktop windows, one per monitor, at that monitor's rectangle,
// which SDL adopts; key, mouse, focus and the system's sleep are not passed on (nothing the
// user does ends it), and a window nobody sees is hidden (WindowHidden). The monitors are
// RandR's, followed while it runs: one turned on gets a window (DisplayAdded), one turned off
// loses it (DisplayRemoved), and the window of one that moved or changed its mode follows it
// (the unit then follows its window's new size).
std::unique_ptr<SaverPlatform> CreateX11WallpaperPlatform(
    std::unique_ptr<X11WallpaperWindows> windows);

// What `--wallpaper` draws in on X11.
struct X11Wallpaper {
  // Under a window manager that follows EWMH: the platform above.
  std::unique_ptr<SaverPlatform> platform;
  // On a bare X server (nobody would place desktop windows below the others): the root
  // window, to draw into as into a preview's window.
  std::optional<std::uint64_t> rootWindow;
  // Neither: why (no display; another program's desktop icons would be covered; a wallpaper
  // runs already).
  std::string error;
  // The error is that a wallpaper of ours runs already on this display: not a failure (the
  // user service and the autostart entry may both start one).
  bool alreadyRuns = false;
};
X11Wallpaper PrepareX11Wallpaper();

}  // namespace vistrello

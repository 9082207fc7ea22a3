// The live wallpaper on X11: the window the scene is drawn in, behind everything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/screensaver.h"

namespace vistrello {

// Under a window manager that follows EWMH (the root names a `_NET_SUPPORTING_WM_CHECK`
// window that names itself), a new window covering the screen, of type
// `_NET_WM_WINDOW_TYPE_DESKTOP`, below all others, on every workspace and left out of the
// taskbar and the pager; on a bare X server, the root window itself. The window lives on a
// connection of its own, kept open until the process ends. Nothing, with the reason in
// *error, when there is no X display.
std::optional<std::uint64_t> PrepareX11WallpaperWindow(std::string* error);

// Holds the frames of the wallpaper window made above while nobody can see it: while it is
// unmapped or fully obscured, and while full-screen or maximised windows of the window
// manager's client list cover (nearly) all of it. It learns of changes from the X events of
// the root, the clients and the wallpaper window, and waits on them. Nothing for the root
// window (a bare X server has no client list to watch).
std::unique_ptr<FrameHold> WatchX11WallpaperCover(std::uint64_t window);

}  // namespace vistrello

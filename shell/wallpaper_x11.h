// The live wallpaper on X11: the window the scene is drawn in, behind everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vistrello {

// Under a window manager that follows EWMH (the root names a `_NET_SUPPORTING_WM_CHECK`
// window that names itself), a new window covering the screen, of type
// `_NET_WM_WINDOW_TYPE_DESKTOP`, below all others, on every workspace and left out of the
// taskbar and the pager; on a bare X server, the root window itself. The window lives on a
// connection of its own, kept open until the process ends. Nothing, with the reason in
// *error, when there is no X display.
std::optional<std::uint64_t> PrepareX11WallpaperWindow(std::string* error);

}  // namespace vistrello

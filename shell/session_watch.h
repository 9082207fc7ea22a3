// Holds every frame of the live wallpaper while nobody can see the screen at all: the session
// is locked or a screen saver has blanked it, or the monitor is powered down.
#pragma once

#include <memory>

#include "shell/screensaver.h"

namespace vistrello {

// Watches, where each is present:
// - logind's LockedHint of this session (org.freedesktop.login1 on the system bus, the
//   session of $XDG_SESSION_ID, else the one this process belongs to);
// - the screen savers of the session bus (org.freedesktop.ScreenSaver and its desktop-named
//   kin): their ActiveChanged signal and GetActive;
// - with `watchX11`, on the X display of $DISPLAY: the XScreenSaver daemon's blanked or locked
//   state, the server's own screen saver (MIT-SCREEN-SAVER) and the monitor's power level
//   (DPMS standby, suspend or off).
// `inner` (may be null) is another hold, held as well: its WaitFd is waited on with the
// watch's own. Gives `inner` itself when there is nothing to watch.
std::unique_ptr<FrameHold> WatchSession(std::unique_ptr<FrameHold> inner, bool watchX11);

}  // namespace vistrello

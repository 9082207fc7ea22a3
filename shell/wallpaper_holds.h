// Frame holds the live wallpaper puts together: several holds as one (any of them holds the
// frames), and the hold of a wallpaper that pauses while the machine runs on its battery.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "shell/screensaver.h"

namespace vistrello {

// Holds while any of `holds` holds (null entries are left out); its WaitFd becomes readable
// when any of theirs does. Null when none is left; the one hold itself when one is.
std::unique_ptr<FrameHold> CombineFrameHolds(std::vector<std::unique_ptr<FrameHold>> holds);

// Holds while `onBattery` says the machine runs on its battery (asked without blocking).
// Nothing announces the change to it, so while it holds its WaitFd wakes the frame loop every
// `recheckMilliseconds` to ask again: a wake a second costs nothing a battery would notice.
std::unique_ptr<FrameHold> HoldOnBattery(std::function<bool()> onBattery,
                                         int recheckMilliseconds = 1000);

// HoldOnBattery over UPower on the system bus (never holds without it).
std::unique_ptr<FrameHold> HoldOnBatteryFromUPower();

}  // namespace vistrello

#include "platform/wayland/toplevel_cover.h"

namespace vistrello {

void ToplevelCover::StateChanged(Key toplevel, std::span<const std::uint32_t> states) {
  Side& side = toplevels_[toplevel].pending;
  side.maximized = side.minimized = side.fullscreen = false;
  for (const std::uint32_t value : states) {
    switch (static_cast<ToplevelStateValue>(value)) {
      case ToplevelStateValue::Maximized:
        side.maximized = true;
        break;
      case ToplevelStateValue::Minimized:
        side.minimized = true;
        break;
      case ToplevelStateValue::Fullscreen:
        side.fullscreen = true;
        break;
      default:  // activated, and what later versions add
        break;
    }
  }
}

void ToplevelCover::OutputEntered(Key toplevel, Key output) {
  toplevels_[toplevel].pending.outputs.insert(output);
}

void ToplevelCover::OutputLeft(Key toplevel, Key output) {
  toplevels_[toplevel].pending.outputs.erase(output);
}

void ToplevelCover::Done(Key toplevel) {
  Toplevel& t = toplevels_[toplevel];
  t.current = t.pending;
}

void ToplevelCover::Closed(Key toplevel) { toplevels_.erase(toplevel); }

void ToplevelCover::OutputGone(Key output) {
  for (auto& [key, t] : toplevels_) {
    t.current.outputs.erase(output);
    t.pending.outputs.erase(output);
  }
}

bool ToplevelCover::Covers(Key output) const {
  for (const auto& [key, t] : toplevels_) {
    const Side& s = t.current;
    if ((s.fullscreen || s.maximized) && !s.minimized && s.outputs.count(output) != 0) return true;
  }
  return false;
}

}  // namespace vistrello

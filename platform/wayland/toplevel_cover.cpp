/*
 * Events edit a toplevel's pending side, and Done copies that side to current, the only one Covers
 * reads. Done, Closed and OutputGone also raise the per-output counters that Changes returns.
 */
#include "platform/wayland/toplevel_cover.h"

namespace vistrello {

void ToplevelCover::StateChanged(Key toplevel, std::span<const std::uint32_t> states) {
  Side& side = toplevels_[toplevel].pending;
  // Each event carries the full set of states, so flags missing from it must fall back to false.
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
  // Must run before the copy, while current still holds the old side. Pending is kept, since later
  // events only adjust it.
  CountChanges(t.current, t.pending);
  t.current = t.pending;
}

void ToplevelCover::Closed(Key toplevel) {
  auto it = toplevels_.find(toplevel);
  if (it == toplevels_.end()) return;
  // An empty Side covers nothing, so every output still covered counts once.
  CountChanges(it->second.current, Side{});
  toplevels_.erase(it);
}

void ToplevelCover::OutputGone(Key output) {
  for (auto& [key, t] : toplevels_) {
    if (Covering(t.current) && t.current.outputs.count(output) != 0) ++changes_[output];
    // Takes effect without a Done; erasing from both sides keeps a later Done from bringing the
    // output back.
    t.current.outputs.erase(output);
    t.pending.outputs.erase(output);
  }
}

bool ToplevelCover::Covers(Key output) const {
  for (const auto& [key, t] : toplevels_) {
    if (Covering(t.current) && t.current.outputs.count(output) != 0) return true;
  }
  return false;
}

std::uint64_t ToplevelCover::Changes(Key output) const {
  const auto it = changes_.find(output);
  return it != changes_.end() ? it->second : 0;
}

void ToplevelCover::CountChanges(const Side& before, const Side& after) {
  const std::set<Key> none;
  // Going from outputs {1, 2} to {2, 3} while maximised counts 1 and 3, not 2; minimising instead
  // counts 1 and 2.
  const std::set<Key>& was = Covering(before) ? before.outputs : none;
  const std::set<Key>& is = Covering(after) ? after.outputs : none;
  for (const Key output : was)
    if (is.count(output) == 0) ++changes_[output];
  for (const Key output : is)
    if (was.count(output) == 0) ++changes_[output];
}

}  // namespace vistrello

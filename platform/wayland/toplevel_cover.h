// Which outputs the other clients' windows cover, from what the compositor says of its
// toplevels (wlr-foreign-toplevel-management): a toplevel that is full screen or maximised,
// and not minimised, covers every output it is on. The live wallpaper's surface on such an
// output is seen by nobody.
//
// Toplevels and outputs are named by keys of the caller's (their proxies' addresses). What a
// toplevel says takes effect with its "done", as the protocol has it: the state and the
// outputs it enters or leaves before then are one change.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>

namespace vistrello {

// The protocol's state values (the xdg-toplevel ones).
enum class ToplevelStateValue : std::uint32_t {
  Maximized = 0,
  Minimized = 1,
  Activated = 2,
  Fullscreen = 3,
};

class ToplevelCover {
 public:
  using Key = std::uintptr_t;

  // The `state` event: the toplevel's states now, as the protocol's array of values.
  void StateChanged(Key toplevel, std::span<const std::uint32_t> states);
  void OutputEntered(Key toplevel, Key output);
  void OutputLeft(Key toplevel, Key output);
  // The `done` event: what came since the last one takes effect.
  void Done(Key toplevel);
  // The `closed` event: the toplevel is gone, with whatever it covered.
  void Closed(Key toplevel);
  // The output's global went: no toplevel is on it any more.
  void OutputGone(Key output);

  // Whether a full-screen or maximised toplevel that is not minimised is on the output.
  bool Covers(Key output) const;
  // How many times what covers the output has changed: a toplevel began or stopped covering
  // it (its state, the outputs it is on, closed). A `done` that changes nothing there (the
  // activated state, a window on another output) leaves the count as it was.
  std::uint64_t Changes(Key output) const;
  // How many toplevels are known (closed ones are forgotten).
  std::size_t size() const { return toplevels_.size(); }

 private:
  struct Side {
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    std::set<Key> outputs;
  };
  struct Toplevel {
    Side current;
    Side pending;
  };
  static bool Covering(const Side& side) {
    return (side.fullscreen || side.maximized) && !side.minimized;
  }
  // Counts a change on the outputs covered before or after, but not both.
  void CountChanges(const Side& before, const Side& after);
  std::map<Key, Toplevel> toplevels_;
  std::map<Key, std::uint64_t> changes_;  // by output
};

}  // namespace vistrello

// Which outputs other clients' windows cover, from the foreign-toplevel events as a
// compositor sends them.
#include "platform/wayland/toplevel_cover.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vistrello::ToplevelCover;

constexpr ToplevelCover::Key kLeft = 0x100, kRight = 0x200;
constexpr ToplevelCover::Key kWindow = 0x1, kOther = 0x2;
constexpr std::uint32_t kMaximized = 0, kMinimized = 1, kActivated = 2, kFullscreen = 3;

struct Case {
  std::string name;
  std::vector<std::uint32_t> states;
  bool covers;
};

// One window on the left output, in each state: full screen and maximised cover it, unless
// minimised as well; being active or plain does not. Values the protocol may add later are
// left alone.
TEST(ToplevelCover, AWindowCoversItsOutputWhenFullScreenOrMaximisedAndNotMinimised) {
  const Case cases[] = {
      {"plain", {}, false},
      {"activated", {kActivated}, false},
      {"fullscreen", {kFullscreen}, true},
      {"activated fullscreen", {kActivated, kFullscreen}, true},
      {"maximized", {kMaximized}, true},
      {"maximized and minimized", {kMaximized, kMinimized}, false},
      {"fullscreen and minimized", {kMinimized, kFullscreen}, false},
      {"minimized", {kMinimized}, false},
      {"an unknown value with fullscreen", {17, kFullscreen}, true},
      {"an unknown value", {17}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToplevelCover cover;
    cover.StateChanged(kWindow, c.states);
    cover.OutputEntered(kWindow, kLeft);
    cover.Done(kWindow);
    EXPECT_EQ(cover.Covers(kLeft), c.covers);
    EXPECT_FALSE(cover.Covers(kRight)) << "an output the window is not on";
  }
}

TEST(ToplevelCover, ChangesTakeEffectWithDone) {
  ToplevelCover cover;
  const std::uint32_t fullscreen[] = {kFullscreen};
  cover.StateChanged(kWindow, fullscreen);
  cover.OutputEntered(kWindow, kLeft);
  EXPECT_FALSE(cover.Covers(kLeft)) << "before done";
  cover.Done(kWindow);
  EXPECT_TRUE(cover.Covers(kLeft));
  // Leaving full screen, then done.
  cover.StateChanged(kWindow, {});
  EXPECT_TRUE(cover.Covers(kLeft)) << "before done";
  cover.Done(kWindow);
  EXPECT_FALSE(cover.Covers(kLeft));
}

TEST(ToplevelCover, AWindowCoversOnlyTheOutputsItIsOn) {
  ToplevelCover cover;
  const std::uint32_t fullscreen[] = {kFullscreen};
  const std::uint32_t plain[] = {kActivated};
  cover.StateChanged(kWindow, fullscreen);
  cover.OutputEntered(kWindow, kLeft);
  cover.Done(kWindow);
  cover.StateChanged(kOther, plain);
  cover.OutputEntered(kOther, kRight);
  cover.Done(kOther);
  EXPECT_TRUE(cover.Covers(kLeft));
  EXPECT_FALSE(cover.Covers(kRight));
  // Moved to the right output (entered there, left the left one, as one change).
  cover.OutputEntered(kWindow, kRight);
  cover.OutputLeft(kWindow, kLeft);
  cover.Done(kWindow);
  EXPECT_FALSE(cover.Covers(kLeft));
  EXPECT_TRUE(cover.Covers(kRight));
  // Across both.
  cover.OutputEntered(kWindow, kLeft);
  cover.Done(kWindow);
  EXPECT_TRUE(cover.Covers(kLeft));
  EXPECT_TRUE(cover.Covers(kRight));
  // The output goes: nothing is on it any more, the other stays covered.
  cover.OutputGone(kLeft);
  EXPECT_FALSE(cover.Covers(kLeft));
  EXPECT_TRUE(cover.Covers(kRight));
}

TEST(ToplevelCover, AClosedWindowCoversNothing) {
  ToplevelCover cover;
  const std::uint32_t maximized[] = {kMaximized};
  cover.StateChanged(kWindow, maximized);
  cover.OutputEntered(kWindow, kLeft);
  cover.Done(kWindow);
  cover.StateChanged(kOther, maximized);
  cover.OutputEntered(kOther, kLeft);
  cover.Done(kOther);
  EXPECT_EQ(cover.size(), 2u);
  cover.Closed(kWindow);
  EXPECT_TRUE(cover.Covers(kLeft)) << "the other maximised window is still there";
  cover.Closed(kOther);
  EXPECT_FALSE(cover.Covers(kLeft));
  EXPECT_EQ(cover.size(), 0u);
}

// What covers an output changes when a window begins or stops covering it; being activated,
// a title or a window on another output change nothing there.
TEST(ToplevelCover, ChangesCountWhatBeginsOrStopsCoveringAnOutput) {
  ToplevelCover cover;
  const std::uint32_t fullscreen[] = {kFullscreen};
  const std::uint32_t activeFullscreen[] = {kActivated, kFullscreen};
  const std::uint32_t maximized[] = {kMaximized};
  const std::uint32_t plain[] = {kActivated};
  EXPECT_EQ(cover.Changes(kLeft), 0u);
  struct Step {
    std::string name;
    std::function<void()> events;
    std::uint64_t left, right;  // the counts after it
  };
  const Step steps[] = {
      {"a plain window comes",
       [&] {
         cover.StateChanged(kWindow, plain);
         cover.OutputEntered(kWindow, kLeft);
         cover.Done(kWindow);
       },
       0, 0},
      {"it goes full screen",
       [&] {
         cover.StateChanged(kWindow, fullscreen);
         cover.Done(kWindow);
       },
       1, 0},
      {"full screen before done", [&] { cover.StateChanged(kWindow, plain); }, 1, 0},
      {"activated as well",
       [&] {
         cover.StateChanged(kWindow, activeFullscreen);
         cover.Done(kWindow);
       },
       1, 0},
      {"maximised instead: it still covers",
       [&] {
         cover.StateChanged(kWindow, maximized);
         cover.Done(kWindow);
       },
       1, 0},
      {"a done with nothing new", [&] { cover.Done(kWindow); }, 1, 0},
      {"a second full-screen window",
       [&] {
         cover.StateChanged(kOther, fullscreen);
         cover.OutputEntered(kOther, kLeft);
         cover.Done(kOther);
       },
       2, 0},
      {"the first moves to the right",
       [&] {
         cover.OutputEntered(kWindow, kRight);
         cover.OutputLeft(kWindow, kLeft);
         cover.Done(kWindow);
       },
       3, 1},
      {"it is minimised",
       [&] {
         const std::uint32_t minimized[] = {kMaximized, kMinimized};
         cover.StateChanged(kWindow, minimized);
         cover.Done(kWindow);
       },
       3, 2},
      {"it closes: it covered nothing any more", [&] { cover.Closed(kWindow); }, 3, 2},
      {"the second closes", [&] { cover.Closed(kOther); }, 4, 2},
      {"an unknown window closes", [&] { cover.Closed(0x99); }, 4, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.events();
    EXPECT_EQ(cover.Changes(kLeft), step.left);
    EXPECT_EQ(cover.Changes(kRight), step.right);
  }
  // The output goes from under a covering window.
  cover.StateChanged(kWindow, fullscreen);
  cover.OutputEntered(kWindow, kRight);
  cover.Done(kWindow);
  EXPECT_EQ(cover.Changes(kRight), 3u);
  cover.OutputGone(kRight);
  EXPECT_EQ(cover.Changes(kRight), 4u);
  EXPECT_EQ(cover.Changes(kLeft), 4u);
}

}  // namespace

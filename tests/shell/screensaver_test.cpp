#include "shell/screensaver.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include "host/player_runtime.h"
#include "host/screensaver_app.h"
#include "host/user_settings.h"
#include "render/current_device.h"
#include "res/module_resources.h"

namespace vistrello {

// Holds the SDL platform of the test below until the process ends.
SaverPlatform* gKeptSdlPlatform = nullptr;

namespace {

using T = SaverEvent::Type;

// Displays, windows and input without a display: events come from a queue, sleeping
// moves the clock, devices are headless.
class FakePlatform : public SaverPlatform {
 public:
  struct State {
    std::vector<DisplayInfo> displays;
    std::deque<SaverEvent> events;
    std::map<WindowHandle, RECT> windows;
    std::map<WindowHandle, SaverWindowKind> kinds;
    std::map<WindowHandle, WindowCanvas> shown;
    std::vector<std::string> messages;
    std::vector<std::optional<DisplayMode>> deviceModes;
    int sleeps = 0;
    bool quitWhileSleeping = false;  // a signal arrives during the next sleep
    bool quitRequested = false;
    bool failDevices = false;
    std::uint32_t failUnlessSmallerThan = 0;  // device creation fails at wider modes
    std::shared_ptr<ManualSaverClock> clock;
    // Frame rate and power.
    std::vector<int> sleepLengths;
    bool onBattery = false;
    int batteryQuestions = 0;
    // Holds: the windows nobody sees, and the waits for a change (each 5 s long).
    std::set<WindowHandle> hidden;
    int waits = 0;
    std::vector<int> waitedOn;
  };

  explicit FakePlatform(std::shared_ptr<State> state) : s_(std::move(state)) {}

  std::vector<DisplayInfo> EnumerateDisplays() override { return s_->displays; }
  WindowHandle CreateSaverWindow(SaverWindowKind kind, const RECT& rect, const std::string&,
                                 std::optional<std::uint64_t>, std::string*) override {
    const WindowHandle h = next_++;
    s_->windows[h] = kind == SaverWindowKind::Preview ? RECT{0, 0, 160, 120} : rect;
    s_->kinds[h] = kind;
    return h;
  }
  void DestroySaverWindow(WindowHandle window) override { s_->windows.erase(window); }
  RECT ClientRect(WindowHandle window) override {
    const RECT r = s_->windows.at(window);
    return {0, 0, r.right - r.left, r.bottom - r.top};
  }
  std::unique_ptr<gfx::Device> CreateDevice(WindowHandle window,
                                            const std::optional<DisplayMode>& mode,
                                            const gfx::DeviceOptions& options,
                                            std::string* error) override {
    s_->deviceModes.push_back(mode);
    if (s_->failDevices) return nullptr;
    if (s_->failUnlessSmallerThan &&
        mode.value_or(DisplayMode{9999, 9999}).width >= s_->failUnlessSmallerThan)
      return nullptr;
    const RECT r = ClientRect(window);
    return gfx::CreateHeadlessDevice(static_cast<std::uint32_t>(r.right),
                                     static_cast<std::uint32_t>(r.bottom), options, error);
  }
  std::optional<SaverEvent> PollEvent() override {
    if (s_->events.empty()) return std::nullopt;
    SaverEvent e = s_->events.front();
    s_->events.pop_front();
    return e;
  }
  void Sleep(int milliseconds) override {
    ++s_->sleeps;
    s_->sleepLengths.push_back(milliseconds);
    s_->clock->now += milliseconds / 1000.0;
    if (s_->quitWhileSleeping) {
      s_->quitRequested = true;
      s_->events.push_back({SaverEvent::Type::Quit});
    }
  }
  bool QuitRequested() override { return s_->quitRequested; }
  bool WindowHidden(WindowHandle window) override { return s_->hidden.count(window) > 0; }
  void WaitForChange(std::span<const int> fds) override {
    ++s_->waits;
    s_->waitedOn.assign(fds.begin(), fds.end());
    s_->clock->now += 5;
  }
  bool OnBattery() override { return ++s_->batteryQuestions, s_->onBattery; }
  void ShowCanvas(WindowHandle window, const WindowCanvas& canvas) override {
    s_->shown[window] = canvas;
  }
  void ShowMessage(const std::string&, const std::string& text) override {
    s_->messages.push_back(text);
  }

 private:
  std::shared_ptr<State> s_;
  // Handles count up from 1, the value that Push and Moves put into their events.
  WindowHandle next_ = 1;
};

// Builds a display whose top edge is at 0 and whose desktop mode is its full size. The mode list
// has a 320x200 entry and a second 640x400 on purpose, so that the filtering of modes has
// something to drop.
DisplayInfo Display(int x, int w, int h) {
  DisplayInfo d;
  d.adapterDescription = "Test adapter";
  d.monitorDescription = "Test monitor";
  d.bounds = {x, 0, x + w, h};
  d.desktopMode = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                   gfx::Format::X8R8G8B8};
  d.modes = {{320, 200, gfx::Format::X8R8G8B8},
             {640, 400, gfx::Format::X8R8G8B8},
             d.desktopMode,
             {640, 400, gfx::Format::X8R8G8B8}};
  return d;
}

// Counts the hooks; can fail the scene load on a chosen frame.
class CountingSaver : public CD3DScreensaver {
 public:
  HRESULT OnDeviceCreated() override { return ++created, kSOk; }
  HRESULT OnDeviceRestored() override { return ++restored, kSOk; }
  HRESULT OnDeviceInvalidated() override { return ++invalidated, kSOk; }
  HRESULT OnDeviceDestroyed() override { return ++destroyed, kSOk; }
  HRESULT OnSceneEnd() override { return ++sceneEnds, kSOk; }
  HRESULT OnFrame() override { return ++frames, kSOk; }
  HRESULT OnRender() override {
    ++renders;
    renderTimes.push_back(appTime_);
    EXPECT_NE(GetCurrentDevice(), nullptr);
    if (clearToBlack && GetCurrentDevice() != nullptr) {
      GetCurrentDevice()->BeginScene();
      GetCurrentDevice()->Clear(gfx::ClearFlags::Target, 0xFF000000, 1.0f, 0);
      GetCurrentDevice()->EndScene();
    }
    if (renders == failOnRender) RecordError(kErrMediaNotFound, failReason);
    return kSOk;
  }
  UserSettings* Settings() override { return settings.get(); }
  void OnFramesHeld(bool held) override { heldChanges.push_back(held); }

  using CD3DScreensaver::appTime_;
  std::vector<float> renderTimes;
  std::vector<bool> heldChanges;
  int created = 0, restored = 0, invalidated = 0, destroyed = 0, sceneEnds = 0;
  int frames = 0, renders = 0, failOnRender = -1;
  bool clearToBlack = false;
  std::string failReason;
  std::unique_ptr<UserSettings> settings;
  using CD3DScreensaver::registryPath_;
};

// Start runs in the constructor but Begin is left to the test, which leaves a gap for setting
// failDevices, failOnRender or a mode limit before the devices are created.
struct Harness {
  explicit Harness(SaverMode mode, std::vector<DisplayInfo> displays = {Display(0, 800, 600)},
                   std::unique_ptr<UserSettings> settings = nullptr) {
    // Must come before Start, so that the saver finds its settings from the beginning.
    saver.settings = std::move(settings);
    state->clock = std::make_shared<ManualSaverClock>();
    // Starting away from zero makes the tests notice a run time that is read straight off the
    // clock: after one sleep the saver must report 0.03, not 100.03.
    state->clock->now = 100;
    state->displays = std::move(displays);
    saver.SetPlatform(std::make_unique<FakePlatform>(state));
    saver.SetClock(state->clock);
    CommandLine line;
    line.mode = mode;
    // Gives the preview a parent handle; the imitation platform ignores its value.
    if (mode == SaverMode::Preview) line.windowHandle = 77;
    started = saver.Start(line);
  }
  bool Begin() { return saver.EnterFrameLoop(); }
  void Push(T type, int x = 0, int y = 0) { state->events.push_back({type, 1, x, y}); }
  // Runs passes until the queue is empty (one event each).
  void Drain() {
    // Also stops when RunOnePass returns false, so events behind the one that ended the saver stay
    // in the queue.
    while (!state->events.empty() && saver.RunOnePass()) {
    }
  }

  std::shared_ptr<FakePlatform::State> state = std::make_shared<FakePlatform::State>();
  CountingSaver saver;
  // Holds a failure until the constructor stores the result of Start.
  HRESULT started = kEFail;
};

// ---------------------------------------------------------------------------

struct EndCase {
  const char* name;
  SaverMode mode;
  std::vector<SaverEvent> events;
  bool ends;
};

// Makes moves to count different positions, with x running from 10 upwards. With repeatEach each
// position is sent twice, so Moves(5, true) gives ten events but only five new positions.
std::vector<SaverEvent> Moves(int count, bool repeatEach = false) {
  std::vector<SaverEvent> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({T::MouseMove, 1, 10 + i, 20});
    if (repeatEach) out.push_back({T::MouseMove, 1, 10 + i, 20});
  }
  return out;
}

class EndingInput : public ::testing::TestWithParam<EndCase> {};

// Each case starts a saver on one display, feeds it the listed events and compares the outcome.
// The checks before the events make sure that a wrong ending can't come from a failed start.
TEST_P(EndingInput, EndsExactlyOnTheListedInputs) {
  const EndCase& c = GetParam();
  Harness h(c.mode);
  ASSERT_EQ(h.started, kSOk);
  ASSERT_TRUE(h.Begin());
  ASSERT_FALSE(h.saver.errorRecorded());
  ASSERT_EQ(h.saver.renderUnits().size(), 1u);
  for (const SaverEvent& e : c.events) h.state->events.push_back(e);
  h.Drain();
  EXPECT_EQ(h.saver.quitPosted(), c.ends);
  if (c.ends) {
    // Ending must release everything exactly once: the unit is gone, and the invalidate, destroy
    // and scene-end hooks have each run one time.
    EXPECT_TRUE(h.saver.renderUnits().empty());
    EXPECT_EQ(h.saver.invalidated, 1);
    EXPECT_EQ(h.saver.destroyed, 1);
    EXPECT_EQ(h.saver.sceneEnds, 1);
    // Once quit is posted, further passes are refused.
    EXPECT_FALSE(h.saver.RunOnePass());
  } else {
    EXPECT_EQ(h.saver.renderUnits().size(), 1u);
    EXPECT_EQ(h.saver.sceneEnds, 0);
  }
}

// Full screen ends on keys, buttons, lost focus and the sixth new mouse position, but swallows a
// close request. The test window is the reverse: it ignores input and ends on close. A preview
// ignores even a suspend and ends when its window is destroyed. The last argument names each case,
// so the names must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Shell, EndingInput,
    ::testing::Values(EndCase{"FullKey", SaverMode::Full, {{T::KeyDown}}, true},
                      EndCase{"FullButton", SaverMode::Full, {{T::MouseButtonDown}}, true},
                      EndCase{"FullFocusLost", SaverMode::Full, {{T::FocusLost}}, true},
                      EndCase{"FullFocusGained", SaverMode::Full, {{T::FocusGained}}, false},
                      EndCase{"FullSuspend", SaverMode::Full, {{T::Suspend}}, true},
                      EndCase{"FullCloseSwallowed", SaverMode::Full, {{T::CloseRequested}}, false},
                      EndCase{"FullFiveMoves", SaverMode::Full, Moves(5), false},
                      EndCase{"FullSixthMove", SaverMode::Full, Moves(6), true},
                      EndCase{"FullRepeatedPositionsNotCounted", SaverMode::Full, Moves(5, true),
                              false},
                      EndCase{"FullQuit", SaverMode::Full, {{T::Quit}}, true},
                      EndCase{"FullWindowDestroyed", SaverMode::Full, {{T::Destroyed}}, true},
                      EndCase{"FullResized", SaverMode::Full, {{T::Resized, 1, 9, 9}}, false},
                      EndCase{"TestKey", SaverMode::Test, {{T::KeyDown}}, false},
                      EndCase{"TestButton", SaverMode::Test, {{T::MouseButtonDown}}, false},
                      EndCase{"TestFocusLost", SaverMode::Test, {{T::FocusLost}}, false},
                      EndCase{"TestManyMoves", SaverMode::Test, Moves(20), false},
                      EndCase{"TestClose", SaverMode::Test, {{T::CloseRequested}}, true},
                      EndCase{"TestDestroyed", SaverMode::Test, {{T::Destroyed}}, true},
                      EndCase{"TestSuspend", SaverMode::Test, {{T::Suspend}}, true},
                      EndCase{"PreviewKey", SaverMode::Preview, {{T::KeyDown}}, false},
                      EndCase{"PreviewSixMoves", SaverMode::Preview, Moves(6), false},
                      EndCase{"PreviewSuspend", SaverMode::Preview, {{T::Suspend}}, false},
                      EndCase{"PreviewParentGone", SaverMode::Preview, {{T::Destroyed}}, true}),
    [](const ::testing::TestParamInfo<EndCase>& tp) { return std::string(tp.param.name); });

TEST(Screensaver, MouseCountStartsFromUnknownPosition) {
  // The first position is new even at (0, 0); a move back to an earlier spot counts again.
  Harness h(SaverMode::Full);
  ASSERT_TRUE(h.Begin());
  // Each position differs from the one just before it, so all five count although only two spots
  // are used. The limit is then reached, and the next real move ends the saver.
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0}}) h.Push(T::MouseMove, x, y);
  h.Drain();
  EXPECT_EQ(h.saver.mouseMoveCount(), 5);
  EXPECT_FALSE(h.saver.quitPosted());
  h.Push(T::MouseMove, 0, 0);  // same as the last: ignored
  h.Drain();
  EXPECT_FALSE(h.saver.quitPosted());
  h.Push(T::MouseMove, 1, 0);
  h.Drain();
  EXPECT_TRUE(h.saver.quitPosted());
}

// A pass either takes one event or, with an empty queue, sleeps and draws a frame. Two events
// therefore use two passes without any sleep or frame, and the third pass is the first to draw.
TEST(Screensaver, OneEventPerPassOtherwiseSleepAndRender) {
  Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 640, 480)});
  ASSERT_TRUE(h.Begin());
  ASSERT_EQ(h.saver.renderUnits().size(), 2u);
  EXPECT_EQ(h.saver.created, 2);
  EXPECT_EQ(h.saver.restored, 2);
  h.Push(T::FocusGained);
  h.Push(T::Expose);
  EXPECT_TRUE(h.saver.RunOnePass());
  EXPECT_EQ(h.state->events.size(), 1u);
  EXPECT_EQ(h.saver.frames, 0);
  EXPECT_EQ(h.state->sleeps, 0);
  EXPECT_TRUE(h.saver.RunOnePass());
  EXPECT_EQ(h.saver.frames, 0);
  EXPECT_TRUE(h.saver.RunOnePass());
  EXPECT_EQ(h.state->sleeps, 1);
  EXPECT_EQ(h.saver.frames, 1);
  // One frame renders once on each of the two units, while OnFrame runs once for all of them.
  EXPECT_EQ(h.saver.renders, 2);
  // One sleep of 30 ms gives 0.03 s of run time.
  EXPECT_FLOAT_EQ(h.saver.appTime_, 0.03f);
}

// A hold of the frames (the session locked): no frame while it holds, each pass waits on the
// platform (where the time goes by) with the hold's descriptor; after it the scene's clock goes
// on as if no time had passed, or counts the time held when it is to catch up.
struct TestHold : FrameHold {
  explicit TestHold(std::shared_ptr<bool> shared, int descriptor = 42)
      : held(std::move(shared)), fd(descriptor) {}
  bool Held() override { return *held; }
  int WaitFd() override { return fd; }
  std::shared_ptr<bool> held;
  int fd;
};

TEST(Screensaver, HeldFramesAreNotDrawnAndTheClockSkipsTheTimeHeldUnlessItCatchesUp) {
  for (const bool catchUp : {false, true}) {
    SCOPED_TRACE(catchUp ? "catch up" : "as if no time had passed");
    Harness h(SaverMode::Preview);
    auto held = std::make_shared<bool>(false);
    h.saver.SetFrameHold(std::make_unique<TestHold>(held), catchUp);
    // A second hold that never holds (on battery, say) changes nothing but is waited on too.
    h.saver.AddFrameHold(std::make_unique<TestHold>(std::make_shared<bool>(false), 43));
    ASSERT_TRUE(h.Begin());
    ASSERT_TRUE(h.saver.RunOnePass());
    ASSERT_EQ(h.saver.frames, 1);
    const float before = h.saver.appTime_;
    *held = true;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.saver.RunOnePass());
    EXPECT_EQ(h.saver.frames, 1) << "a frame was drawn while held";
    EXPECT_EQ(h.saver.framesDrawn(), 1);
    EXPECT_EQ(h.state->waits, 4);
    for (const int fd : {42, 43})
      EXPECT_NE(std::find(h.state->waitedOn.begin(), h.state->waitedOn.end(), fd),
                h.state->waitedOn.end())
          << "the descriptor " << fd << " of a hold is not waited on";
    EXPECT_EQ(h.saver.heldChanges, (std::vector<bool>{true}));
    EXPECT_EQ(h.state->sleeps, 1) << "a held pass sleeps instead of waiting on the hold";
    *held = false;
    ASSERT_TRUE(h.saver.RunOnePass());
    EXPECT_EQ(h.saver.frames, 2);
    EXPECT_EQ(h.saver.heldChanges, (std::vector<bool>{true, false}));
    EXPECT_NEAR(h.saver.appTime_ - before, catchUp ? 20.03f : 0.03f, 1e-3);
  }
}

// The wallpaper on two monitors, one of them under a full-screen window: only the other draws,
// and the hidden one's scene goes on from where it was when it shows again. With both hidden
// the loop waits on the platform instead of sleeping.
TEST(Screensaver, AHiddenWindowsUnitDrawsNothingAndItsClockStands) {
  for (const bool catchUp : {false, true}) {
    SCOPED_TRACE(catchUp ? "catch up" : "as if no time had passed");
    Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 640, 480)});
    h.saver.SetFrameHold(nullptr, catchUp);
    ASSERT_TRUE(h.Begin());
    ASSERT_TRUE(h.saver.RunOnePass());
    ASSERT_EQ(h.saver.renderTimes.size(), 2u);
    const WindowHandle second = h.saver.renderUnits()[1].window;
    const float before = h.saver.renderTimes.back();
    h.state->hidden.insert(second);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.saver.RunOnePass());
    EXPECT_EQ(h.saver.renderTimes.size(), 5u) << "only the shown unit draws";
    EXPECT_EQ(h.state->waits, 0);
    EXPECT_TRUE(h.saver.heldChanges.empty()) << "one monitor still shows: nothing is held";
    h.state->hidden.insert(h.saver.renderUnits()[0].window);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(h.saver.RunOnePass());
    EXPECT_EQ(h.saver.renderTimes.size(), 5u);
    EXPECT_EQ(h.state->waits, 2);
    EXPECT_EQ(h.saver.heldChanges, (std::vector<bool>{true}));
    h.state->hidden.clear();
    ASSERT_TRUE(h.saver.RunOnePass());
    ASSERT_EQ(h.saver.renderTimes.size(), 7u);
    EXPECT_EQ(h.saver.heldChanges, (std::vector<bool>{true, false}));
    // Three sleeps of 0.03 s and two waits of 5 s passed while the second unit was hidden.
    EXPECT_NEAR(h.saver.renderTimes.back() - before, catchUp ? 10.12f : 0.03f, 1e-3);
    EXPECT_NEAR(h.saver.renderTimes[5] - h.saver.renderTimes[4], catchUp ? 10.03f : 0.03f, 1e-3);
  }
}

// Displays that come and go while the saver runs (outputs plugged in or out): a new one gets
// a window and a unit, drawn from the next frame on; one that goes loses its unit and window,
// and the saver goes on on the others. Units keep their numbers.
TEST(Screensaver, DisplaysThatComeAndGoGetAndLoseTheirUnits) {
  Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 640, 480)});
  ASSERT_TRUE(h.Begin());
  ASSERT_EQ(h.saver.renderUnits().size(), 2u);
  const WindowHandle second = h.saver.renderUnits()[1].window;

  h.state->events.push_back({T::DisplayRemoved, second, 0, 0});
  h.Drain();
  EXPECT_FALSE(h.saver.quitPosted());
  EXPECT_EQ(h.state->windows.count(second), 0u) << "the window of the display that went stays";
  EXPECT_EQ(h.saver.invalidated, 1);
  EXPECT_EQ(h.saver.destroyed, 1);
  ASSERT_EQ(h.saver.renderUnits().size(), 2u);
  EXPECT_EQ(h.saver.renderUnits()[1].device, nullptr);
  EXPECT_FALSE(h.saver.monitors()[1].attached);
  // Its release held the sounds as a lost device does; the first display goes on, and so do
  // they.
  EXPECT_EQ(h.saver.heldChanges, (std::vector<bool>{false}));
  const int renders = h.saver.renders;
  EXPECT_TRUE(h.saver.RunOnePass());
  EXPECT_EQ(h.saver.renders, renders + 1);  // the first display only

  // The display that comes takes the slot of the one that went: its unit's number, its
  // monitor and adapter records.
  h.state->displays = {Display(0, 800, 600), Display(1600, 1024, 768)};
  h.state->events.push_back({T::DisplayAdded, kNoWindow, 1, 0});
  h.Drain();
  ASSERT_EQ(h.saver.renderUnits().size(), 2u);
  const RenderUnit& added = h.saver.renderUnits()[1];
  ASSERT_NE(added.device, nullptr);
  EXPECT_EQ(added.monitorIndex, 1);
  EXPECT_EQ(added.backBufferWidth, 1024u);
  EXPECT_EQ(added.backBufferHeight, 768u);
  EXPECT_EQ(added.monitorRect, (RECT{1600, 0, 2624, 768}));
  EXPECT_EQ(h.state->windows.at(added.window), (RECT{1600, 0, 2624, 768}));
  EXPECT_EQ(h.state->kinds.at(added.window), SaverWindowKind::FullScreen);
  EXPECT_EQ(h.saver.created, 3);
  EXPECT_EQ(h.saver.restored, 3);
  EXPECT_EQ(h.saver.monitors().size(), 2u);
  EXPECT_EQ(h.saver.adapters().size(), 2u);
  EXPECT_TRUE(h.saver.monitors()[1].attached);
  EXPECT_EQ(h.saver.monitors()[1].rect, (RECT{1600, 0, 2624, 768}));
  EXPECT_TRUE(h.saver.RunOnePass());
  EXPECT_EQ(h.saver.renders, renders + 3);  // the first and the new one

  // Input still ends it; every device left is released once.
  h.Push(T::KeyDown);
  h.Drain();
  EXPECT_TRUE(h.saver.quitPosted());
  EXPECT_EQ(h.saver.destroyed, 3);
}

// A wallpaper runs for days: a display plugged in and out again and again keeps within the
// slots there were, and the newest one always gets its device and its scene.
TEST(Screensaver, ADisplayThatComesAndGoesManyTimesReusesItsSlot) {
  Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 640, 480)});
  ASSERT_TRUE(h.Begin());
  ASSERT_EQ(h.saver.renderUnits().size(), 2u);
  const WindowHandle firstWindow = h.saver.renderUnits()[0].window;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const WindowHandle second = h.saver.renderUnits()[1].window;
    h.state->events.push_back({T::DisplayRemoved, second, 0, 0});
    h.Drain();
    ASSERT_FALSE(h.saver.quitPosted());
    EXPECT_EQ(h.saver.renderUnits()[1].device, nullptr);
    const int created = h.saver.created, restored = h.saver.restored;
    const int destroyed = h.saver.destroyed;
    EXPECT_EQ(destroyed, round + 1);

    h.state->displays = {Display(0, 800, 600), Display(800 + round * 10, 640, 480)};
    h.state->events.push_back({T::DisplayAdded, kNoWindow, 1, 0});
    h.Drain();
    ASSERT_LE(h.saver.monitors().size(), 2u);
    ASSERT_LE(h.saver.adapters().size(), 2u);
    ASSERT_EQ(h.saver.renderUnits().size(), 2u);
    const RenderUnit& added = h.saver.renderUnits()[1];
    ASSERT_NE(added.device, nullptr) << "the display that came has no device";
    EXPECT_EQ(added.monitorRect, (RECT{800 + round * 10, 0, 1440 + round * 10, 480}));
    EXPECT_EQ(h.saver.created, created + 1) << "the new unit's scene is not started";
    EXPECT_EQ(h.saver.restored, restored + 1);
    EXPECT_EQ(h.saver.renderUnits()[0].window, firstWindow);
    ASSERT_NE(h.saver.renderUnits()[0].device, nullptr);
    const int renders = h.saver.renders;
    EXPECT_TRUE(h.saver.RunOnePass());
    EXPECT_EQ(h.saver.renders, renders + 2);  // both displays draw
  }
  EXPECT_EQ(h.state->windows.size(), 2u);
  h.Push(T::KeyDown);
  h.Drain();
  EXPECT_TRUE(h.saver.quitPosted());
  EXPECT_EQ(h.saver.destroyed, 22);
}

TEST(Screensaver, WindowsPerMode) {
  {
    // Eleven displays are offered, but the saver uses no more than nine, and each of those gets
    // its own window.
    Harness h(SaverMode::Full, std::vector<DisplayInfo>(11, Display(0, 640, 480)));
    EXPECT_EQ(h.saver.monitors().size(), 9u);
    EXPECT_EQ(h.state->windows.size(), 9u);
    for (const auto& [w, kind] : h.state->kinds) EXPECT_EQ(kind, SaverWindowKind::FullScreen);
  }
  {
    // Test mode opens a single window even with two displays, and the back buffer takes the
    // window's inner size: 650 - 50 = 600 by 450 - 50 = 400.
    Harness h(SaverMode::Test, {Display(0, 1024, 768), Display(1024, 800, 600)});
    ASSERT_EQ(h.state->windows.size(), 1u);
    EXPECT_EQ(h.state->windows.begin()->second, (RECT{50, 50, 650, 450}));
    ASSERT_TRUE(h.Begin());
    ASSERT_EQ(h.saver.renderUnits().size(), 1u);
    EXPECT_EQ(h.saver.renderUnits()[0].backBufferWidth, 600u);
    EXPECT_EQ(h.saver.renderUnits()[0].backBufferHeight, 400u);
  }
}

TEST(Screensaver, ModesAtLeast640x400AndDesktopModeByDefault) {
  Harness h(SaverMode::Full);
  ASSERT_EQ(h.saver.adapters().size(), 1u);
  const DeviceRecord& dev = h.saver.adapters()[0].devices.at(0);
  ASSERT_EQ(dev.modes.size(), 2u);  // 320x200 dropped, the 640x400 duplicate dropped
  EXPECT_EQ(dev.modes[0].mode, (DisplayMode{640, 400, gfx::Format::X8R8G8B8}));
  EXPECT_EQ(dev.modes[1].mode, (DisplayMode{800, 600, gfx::Format::X8R8G8B8}));
  ASSERT_TRUE(h.Begin());
  ASSERT_EQ(h.state->deviceModes.size(), 1u);
  EXPECT_FALSE(h.state->deviceModes[0].has_value());  // no mode switch
  // An index into the filtered list, where entry 1 is the 800x600 desktop mode.
  EXPECT_EQ(h.saver.adapters()[0].devices[0].currentMode, 1);
}

TEST(Screensaver, FrameText) {
  Harness h(SaverMode::Full);
  ASSERT_TRUE(h.Begin());
  // Each pass sleeps 30 ms on the manual clock, so the rate is 1 / 0.03 = 33.33 and the text is
  // the same on every machine.
  for (int i = 0; i < 40; ++i) h.saver.RunOnePass();  // 40 frames over 1.2 s
  EXPECT_EQ(h.saver.renderUnits()[0].frameText, "33.33 fps (800x600x32)");
  EXPECT_EQ(h.saver.renderUnits()[0].deviceText, "HAL (pure hw vp): Test adapter");
}

TEST(Screensaver, LostDeviceSkipsTheFrameThenResets) {
  Harness h(SaverMode::Test);
  ASSERT_TRUE(h.Begin());
  h.saver.RunOnePass();
  EXPECT_EQ(h.saver.renders, 1);
  h.saver.renderUnits()[0].device->SimulateDeviceLoss();
  h.saver.RunOnePass();  // lost: no render
  EXPECT_EQ(h.saver.renders, 1);
  // The pass that finds the device lost only skips its frame; the hooks wait until the device can
  // be reset.
  EXPECT_EQ(h.saver.invalidated, 0);
  h.saver.RunOnePass();  // needs reset: invalidate, reset, restore, render
  EXPECT_EQ(h.saver.invalidated, 1);
  // The first restore belongs to Begin, the second to the reset.
  EXPECT_EQ(h.saver.restored, 2);
  EXPECT_EQ(h.saver.renders, 2);
  EXPECT_TRUE(h.saver.renderUnits()[0].restored);
  EXPECT_FALSE(h.saver.errorRecorded());
}

TEST(Screensaver, PreviewFollowsItsWindowsSize) {
  Harness h(SaverMode::Preview);
  ASSERT_TRUE(h.Begin());
  h.saver.RunOnePass();
  EXPECT_EQ(h.saver.renderUnits()[0].backBufferWidth, 160u);
  // The daemon makes the window bigger: the device is reset to the new size before the next
  // frame, through the hooks of a lost device.
  h.state->windows.begin()->second = RECT{0, 0, 400, 300};
  h.Push(T::Resized, 400, 300);
  // The first of these passes takes the resize event, and the second finds the queue empty and
  // draws. Together with the frame before them that makes two renders.
  h.saver.RunOnePass();
  h.saver.RunOnePass();
  const RenderUnit& unit = h.saver.renderUnits()[0];
  EXPECT_EQ(unit.backBufferWidth, 400u);
  EXPECT_EQ(unit.backBufferHeight, 300u);
  // Looks at the device's own buffer as well, since the unit's recorded size alone would not prove
  // that the reset took place.
  EXPECT_EQ(unit.device->GetBackBuffer()->GetDesc().width, 400u);
  EXPECT_EQ(h.saver.invalidated, 1);
  EXPECT_EQ(h.saver.restored, 2);
  EXPECT_EQ(h.saver.renders, 2);
  EXPECT_FALSE(h.saver.errorRecorded());
}

// A full-screen window whose display changes its mode under it (a live wallpaper's monitor):
// the unit is reset to the window's new size through the hooks of a lost device, and draws
// at it; the other display's unit is left alone, and a size the window has already is no
// change. A unit that switched its display to a mode of its own keeps that mode.
TEST(Screensaver, AFullScreenUnitAtItsDisplaysSizeFollowsItsWindowToANewSize) {
  Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 800, 600)});
  ASSERT_TRUE(h.Begin());
  h.saver.RunOnePass();
  const WindowHandle first = h.saver.renderUnits()[0].window;
  h.state->windows.at(first) = RECT{0, 0, 1024, 576};
  h.state->events.push_back({T::Resized, first, 1024, 576});
  h.saver.RunOnePass();
  h.saver.RunOnePass();
  const RenderUnit& unit = h.saver.renderUnits()[0];
  EXPECT_EQ(unit.backBufferWidth, 1024u);
  EXPECT_EQ(unit.backBufferHeight, 576u);
  EXPECT_EQ(unit.device->GetBackBuffer()->GetDesc().width, 1024u);
  EXPECT_EQ(unit.device->GetBackBuffer()->GetDesc().height, 576u);
  EXPECT_EQ(unit.monitorRect, (RECT{0, 0, 1024, 576}));
  EXPECT_EQ(h.saver.monitors()[0].rect, (RECT{0, 0, 1024, 576}));
  EXPECT_EQ(h.saver.invalidated, 1);
  EXPECT_EQ(h.saver.restored, 3);
  EXPECT_EQ(h.saver.renders, 4);
  EXPECT_EQ(h.saver.renderUnits()[1].backBufferWidth, 800u);
  EXPECT_FALSE(h.saver.errorRecorded());
  h.state->events.push_back({T::Resized, first, 1024, 576});
  h.saver.RunOnePass();
  h.saver.RunOnePass();
  EXPECT_EQ(h.saver.invalidated, 1) << "reset for the size it has";

  DisplayInfo big = Display(0, 1280, 1024);
  big.modes.push_back({1024, 768, gfx::Format::X8R8G8B8});
  Harness switched(SaverMode::Full, {big});
  switched.state->failUnlessSmallerThan = 1000;  // the saver ends up in 640x400
  ASSERT_TRUE(switched.Begin());
  switched.Push(T::Resized, 1280, 1024);
  switched.saver.RunOnePass();
  switched.saver.RunOnePass();
  EXPECT_EQ(switched.saver.renderUnits()[0].backBufferWidth, 640u);
  EXPECT_EQ(switched.saver.renderUnits()[0].backBufferHeight, 400u);
  EXPECT_EQ(switched.saver.invalidated, 0);
}

TEST(Screensaver, ErrorTexts) {
  CountingSaver saver;
  const std::pair<HRESULT, int> table[] = {{kEFail, 2100},
                                           {kErrNoDirect3D, 2101},
                                           {kErrNoWindowedHal, 2102},
                                           {kErrCreateDeviceFailed, 2103},
                                           {kErrNoCompatibleDevices, 2104},
                                           {kErrNoHardwareDevice, 2105},
                                           {kErrHalNotCompatible, 2106},
                                           {kErrNoHalThisMode, 2107},
                                           {kErrMediaNotFound, 2108},
                                           {kErrResizeFailed, 2109},
                                           {kEOutOfMemory, 2110},
                                           {kOutOfVideoMemory, 2111},
                                           {kErrNoPreview, 2112}};
  for (auto [hr, id] : table) {
    // A fresh string for each code, so that text left from the previous one can't satisfy the
    // check.
    std::string text;
    EXPECT_TRUE(saver.ErrorText(hr, text)) << std::hex << hr;
    EXPECT_EQ(text, FrameworkString(id));
  }
  std::string text;
  // The return value tells whether the code has its own entry; without one, the general text is
  // still filled in.
  EXPECT_FALSE(saver.ErrorText(kErrInitFailed, text));  // a failed hook has no entry
  EXPECT_EQ(text, "There was an unspecified problem with this screen saver.");
  EXPECT_EQ(FrameworkString(2112), "No preview available");
  EXPECT_EQ(FrameworkString(1000), "Vistrello");
}

// The pixel (x, y) of a canvas as 0xRRGGBB.
std::uint32_t Pixel(const WindowCanvas& c, int x, int y) {
  // Rows follow each other without padding, four bytes to a pixel in blue, green, red, alpha
  // order. In a canvas 800 wide, pixel (5, 5) starts at byte (5 * 800 + 5) * 4 = 16020.
  const std::uint8_t* p = c.bgra.data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
  return (p[2] << 16) | (p[1] << 8) | p[0];
}

// Counts dark pixels with right and bottom excluded. The packed number is compared as a whole,
// which suits greys: 0x7F7F7F counts and 0x808080 does not.
int DarkPixelsIn(const WindowCanvas& c, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += Pixel(c, x, y) < 0x808080;
  return n;
}

TEST(Screensaver, BrokenDocumentShowsBouncingErrorBoxInEveryWindow) {
  Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 1000, 600)});
  h.saver.failOnRender = 1;  // the first unit's document fails to load
  ASSERT_TRUE(h.Begin());
  h.saver.RunOnePass();
  EXPECT_TRUE(h.saver.errorRecorded());
  EXPECT_EQ(h.saver.errorCode(), kErrMediaNotFound);
  // The second unit is not rendered after the first one fails, so the count stays at 1 with two
  // units.
  EXPECT_EQ(h.saver.renders, 1);  // the frame ends with the failure

  h.saver.RunOnePass();  // devices released, boxes placed
  EXPECT_TRUE(h.saver.renderUnits().empty());
  EXPECT_EQ(h.saver.destroyed, 2);
  ASSERT_EQ(h.state->shown.size(), 2u);
  const ErrorBox& box = h.saver.monitors()[1].errorBox;
  // The box is 300x150 and starts centred: (1000 - 300) / 2 = 350 and (600 - 150) / 2 = 225.
  EXPECT_FLOAT_EQ(box.x, 350);
  EXPECT_FLOAT_EQ(box.y, 225);
  EXPECT_FLOAT_EQ(box.velocityX, 100);
  EXPECT_FLOAT_EQ(box.velocityY, 30);
  // The map is ordered by handle, so its first entry is the window of the first, 800 pixel wide
  // display.
  const WindowCanvas& canvas = h.state->shown.begin()->second;
  ASSERT_EQ(canvas.width, 800);
  EXPECT_EQ(Pixel(canvas, 5, 5), 0x000000u);      // outside the box: black
  EXPECT_EQ(Pixel(canvas, 250, 225), 0x000000u);  // the frame
  EXPECT_EQ(Pixel(canvas, 260, 230), 0xFFFFFFu);  // inside: the window colour
  // In this window the box covers 250 to 550 by 225 to 375. The area stays two pixels inside it,
  // so that the black frame is not counted as text.
  const int ink = DarkPixelsIn(canvas, 252, 227, 548, 373);
  EXPECT_GT(ink, 100);  // "Could not load required media." in black

  h.saver.RunOnePass();  // 30 ms later: moved by velocity x time
  EXPECT_NEAR(h.saver.monitors()[1].errorBox.x, 353, 1e-3);
  EXPECT_NEAR(h.saver.monitors()[1].errorBox.y, 225.9, 1e-3);
  EXPECT_FALSE(h.saver.quitPosted());
  h.Push(T::KeyDown);  // input still ends the saver
  h.Drain();
  EXPECT_TRUE(h.saver.quitPosted());
}

// The rows of the box that hold ink (black text), from its top.
std::vector<int> InkRows(const WindowCanvas& c, const ErrorBox& b) {
  std::vector<int> rows;
  for (int y = static_cast<int>(b.y) + 2; y < static_cast<int>(b.y + b.height) - 2; ++y)
    if (DarkPixelsIn(c, static_cast<int>(b.x) + 2, y, static_cast<int>(b.x + b.width) - 2, y + 1))
      rows.push_back(y);
  return rows;
}

TEST(Screensaver, TheErrorBoxShowsTheReasonUnderTheErrorTextWrappedToTheWindow) {
  struct Case {
    const char* name;
    std::string reason;
    int minLines;  // of text in the box
  };
  const std::string longReason =
      "/home/user/scenes/a-folder-with-a-long-name/another-folder/yet-another-one/"
      "the-document-itself-with-a-long-name.dds: truncated document: field 'header' of "
      "document at offset 4 needs 196 bytes, 23 remain; " +
      std::string(900, 'x');
  for (const Case& c :
       {Case{"none", "", 1}, Case{"short", "broken.dds: truncated document at offset 4", 2},
        Case{"long", longReason, 12}}) {
    SCOPED_TRACE(c.name);
    Harness h(SaverMode::Test);
    h.saver.failOnRender = 1;
    h.saver.failReason = c.reason;
    ASSERT_TRUE(h.Begin());
    h.saver.RunOnePass();
    EXPECT_EQ(h.saver.errorReason(), c.reason);
    h.saver.RunOnePass();
    const ErrorBox& box = h.saver.monitors()[0].errorBox;
    // 300 by 150 while the text fits; the window's size at most.
    if (c.reason.size() < 100) {
      EXPECT_EQ(box.width, 300);
      EXPECT_EQ(box.height, 150);
    }
    EXPECT_LE(box.width, 600);
    EXPECT_LE(box.height, 400);
    ASSERT_EQ(h.state->shown.size(), 1u);
    const std::vector<int> rows = InkRows(h.state->shown.begin()->second, box);
    ASSERT_FALSE(rows.empty());
    // Lines of 13-pixel text are about 15 pixels apart.
    EXPECT_GE(rows.back() - rows.front(), (c.minLines - 1) * 14) << rows.size();
    EXPECT_LT(rows.back() - rows.front(), (c.minLines == 1 ? 1 : 100) * 16);
  }
}

TEST(Screensaver, ASignalWhileTheLoopWaitsEndsItWithoutAnotherFrame) {
  Harness h(SaverMode::Full);
  ASSERT_TRUE(h.Begin());
  h.saver.RunOnePass();
  ASSERT_EQ(h.saver.renders, 1);
  h.state->quitWhileSleeping = true;
  EXPECT_TRUE(h.saver.RunOnePass());  // the wait ends early: no frame
  EXPECT_EQ(h.saver.renders, 1);
  EXPECT_FALSE(h.saver.RunOnePass());  // the Quit event ends the loop
  EXPECT_TRUE(h.saver.quitPosted());
  EXPECT_EQ(h.saver.renders, 1);
  EXPECT_EQ(h.saver.sceneEnds, 1);
}

TEST(Screensaver, ErrorBoxBouncesAtTheEdges) {
  Harness h(SaverMode::Test);
  h.saver.failOnRender = 1;
  ASSERT_TRUE(h.Begin());
  // The first pass fails and the second places the box at x = 150, which leaves 198 steps of 30
  // ms, about 5.9 s. At 60 px/s the box meets the right edge after 2.5 s and would need until 7.5
  // s to reach the left one, so it is still moving left when the loop ends.
  for (int i = 0; i < 200; ++i) {
    h.saver.RunOnePass();
    const ErrorBox& b = h.saver.monitors()[0].errorBox;
    ASSERT_GE(b.x, 0);
    ASSERT_LE(b.x + b.width, 600);
    ASSERT_GE(b.y, 0);
    ASSERT_LE(b.y + b.height, 400);
  }
  // Six seconds at 60 px/s across 300 px of room: it has turned at least once.
  EXPECT_LT(h.saver.monitors()[0].errorBox.velocityX, 0);
}

TEST(Screensaver, DeviceFailureShowsTheErrorPerMode) {
  {
    Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 800, 600)});
    h.state->failDevices = true;
    // Begin succeeds even though no device could be made: the error is only recorded, and the loop
    // still has to run to show it.
    ASSERT_TRUE(h.Begin());
    EXPECT_EQ(h.saver.errorCode(), kErrCreateDeviceFailed);
    h.saver.RunOnePass();
    EXPECT_EQ(h.state->shown.size(), 2u);
    EXPECT_EQ(h.saver.created, 0);
  }
  {
    Harness h(SaverMode::Preview);
    h.state->failDevices = true;
    ASSERT_TRUE(h.Begin());
    // The same device failure is reported under a different code in a preview, and its box fills
    // the small window instead of bouncing.
    EXPECT_EQ(h.saver.errorCode(), kErrNoPreview);
    h.saver.RunOnePass();
    const ErrorBox& b = h.saver.monitors()[0].errorBox;  // the whole preview
    EXPECT_EQ((std::array{b.x, b.y, b.width, b.height}), (std::array{0.f, 0.f, 160.f, 120.f}));
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time from sharing a file.
    path_ = std::filesystem::temp_directory_path() /
            ("vistrello_shell_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".settings");
    // Removes a file that an interrupted run may have left under the same name.
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // Each call makes a new object on the same file, so values pass from one to the next only
  // through what was written there.
  std::unique_ptr<UserSettings> Open() { return std::make_unique<UserSettings>(path_); }
  std::filesystem::path path_;
};

TEST_F(SettingsFile, StoredModeIsUsedWhenOfferedAndIgnoredOtherwise) {
  {
    auto settings = Open();
    // Screens are numbered from 1 in the settings, while monitors and units are numbered from 0;
    // this entry is for the first display.
    settings->WriteScreenSettings(1, Guid{}, {640, 400, 22, false, false});
    // A size that no display offers, so the second screen must fall back to its desktop mode.
    settings->WriteScreenSettings(2, Guid{}, {1234, 567, 22, false, false});
  }
  Harness h(SaverMode::Full, {Display(0, 800, 600), Display(800, 800, 600)}, Open());
  ASSERT_TRUE(h.Begin());
  ASSERT_EQ(h.state->deviceModes.size(), 2u);
  EXPECT_EQ(h.state->deviceModes[0], (DisplayMode{640, 400, gfx::Format::X8R8G8B8}));
  EXPECT_FALSE(h.state->deviceModes[1].has_value());  // not offered: the desktop mode
  EXPECT_EQ(h.saver.renderUnits()[0].backBufferWidth, 640u);
}

TEST_F(SettingsFile, LeaveBlackAndHardwareDisabledScreensStayBlack) {
  {
    auto settings = Open();
    // The first screen is marked to be left black and the second as having its hardware disabled.
    // The third has no entry and is the only one to get a device.
    settings->WriteScreenSettings(1, Guid{}, {0, 0, 0, true, false});
    settings->WriteScreenSettings(2, Guid{}, {0, 0, 0, false, true});
  }
  Harness h(SaverMode::Full,
            {Display(0, 800, 600), Display(800, 800, 600), Display(1600, 640, 480)}, Open());
  ASSERT_TRUE(h.Begin());
  ASSERT_EQ(h.saver.renderUnits().size(), 1u);
  // The index refers to the full list of monitors, so it is 2 even though this is the only unit.
  EXPECT_EQ(h.saver.renderUnits()[0].monitorIndex, 2);
  EXPECT_EQ(h.state->windows.size(), 3u);  // the others keep their black windows
}

TEST_F(SettingsFile, LowerModeIsTriedAndTheWorkingOneStored) {
  DisplayInfo big = Display(0, 1280, 1024);
  // Added at the end of the list, yet expected as the second attempt, which shows that the
  // fallback doesn't simply follow the order of the list.
  big.modes.push_back({1024, 768, gfx::Format::X8R8G8B8});
  Harness h(SaverMode::Full, {big}, Open());
  h.saver.registryPath_ = std::string(kSettingsKeyPath);
  h.state->failUnlessSmallerThan = 1000;
  ASSERT_TRUE(h.Begin());
  ASSERT_FALSE(h.saver.errorRecorded());
  ASSERT_EQ(h.state->deviceModes.size(), 3u);  // desktop, 1024x768, 640x400
  EXPECT_EQ(h.state->deviceModes[2], (DisplayMode{640, 400, gfx::Format::X8R8G8B8}));
  ScreenSettings stored;
  // Read through a second settings object while the saver is still running, so the working mode
  // must already be in the file by now.
  Open()->ReadScreenSettings(1, Guid{}, stored);
  EXPECT_EQ(stored.userWidth, 640u);
  EXPECT_EQ(stored.userHeight, 400u);
  EXPECT_EQ(stored.userFormat, 22u);
}

// The real platform on SDL's offscreen driver: windows, a device, and the error canvas on
// a window whose device is gone.
TEST(SdlPlatform, TestWindowDeviceAndCanvas) {
  // Must be set before SDL's video part starts, since the driver is chosen at that moment.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  std::unique_ptr<SaverPlatform> platform = CreateSdlSaverPlatform();
  std::vector<DisplayInfo> displays = platform->EnumerateDisplays();
  if (displays.empty()) GTEST_SKIP() << "no SDL video";
  std::string error;
  const WindowHandle w = platform->CreateSaverWindow(SaverWindowKind::Test, RECT{50, 50, 650, 450},
                                                     "Vistrello", std::nullopt, &error);
  ASSERT_NE(w, kNoWindow) << error;
  EXPECT_EQ(platform->ClientRect(w), (RECT{0, 0, 600, 400}));
  {
    std::unique_ptr<gfx::Device> device =
        platform->CreateDevice(w, std::nullopt, gfx::DeviceOptions{}, &error);
    // A machine without a usable graphics driver skips the rest instead of failing.
    if (!device) GTEST_SKIP() << error;
    EXPECT_EQ(device->Present(), gfx::Result::Ok);
  }
  // Matches the window's inner size, with four bytes for each pixel.
  WindowCanvas canvas{600, 400, std::vector<std::uint8_t>(600 * 400 * 4, 0x7F)};
  platform->ShowCanvas(w, canvas);
  platform->DestroySaverWindow(w);
  // Empties the event queue; the loop ends when PollEvent has nothing more to return.
  while (platform->PollEvent()) {
  }
  // SDL stays up to the end: shutting it down unloads the GL driver, whose never-freed
  // allocations would then be reported as leaks of an unknown module.
  gKeptSdlPlatform = platform.release();
}

// The scene application with a document that is not one: both windows show the error box
// with "Could not load required media." instead of a scene.
TEST(Screensaver, BrokenEmbeddedDocumentEndsInTheErrorBox) {
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);
  // Replaces the embedded document with five bytes that can't be loaded. The replacement applies
  // to the whole process until it is cleared.
  OverrideModuleResource(107, u"DDS", std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a'});
  auto state = std::make_shared<FakePlatform::State>();
  state->clock = std::make_shared<ManualSaverClock>();
  state->displays = {Display(0, 800, 600), Display(800, 640, 480)};
  SceneHostSources sources;
  sources.prepareMusicFiles = false;
  sources.picturePosition = [] { return 2u; };
  CMoireScreensaver app(std::move(sources));
  app.SetPlatform(std::make_unique<FakePlatform>(state));
  app.SetClock(state->clock);
  ASSERT_EQ(app.Start(CommandLine{SaverMode::Full, std::nullopt}), kSOk);
  ASSERT_TRUE(app.EnterFrameLoop());
  // Allows a few passes for the load to be reached and stops at the first recorded error, so the
  // next pass is the one that places the boxes.
  for (int i = 0; i < 6 && !app.errorRecorded(); ++i) app.RunOnePass();
  // Comes before the assertions, because a failed ASSERT leaves the test at once and the replaced
  // document would then reach later tests.
  ClearModuleResourceOverrides();
  ASSERT_TRUE(app.errorRecorded());
  EXPECT_EQ(app.errorCode(), kErrMediaNotFound);
  app.RunOnePass();
  EXPECT_TRUE(app.renderUnits().empty());
  ASSERT_EQ(state->shown.size(), 2u);
  for (const auto& [window, canvas] : state->shown) {
    // The 300x150 box is centred, so its edges lie 150 and 75 from the middle. The white pixel is
    // 5 inside the corner, and the counted area stays 2 inside the frame; both hold for either
    // window size.
    const int cx = canvas.width / 2, cy = canvas.height / 2;
    EXPECT_EQ(Pixel(canvas, cx - 145, cy - 70), 0xFFFFFFu);
    EXPECT_GT(DarkPixelsIn(canvas, cx - 148, cy - 73, cx + 148, cy + 73), 100);
  }
  state->events.push_back({T::MouseButtonDown, 1});
  // The queue holds one event, so a single pass is enough to take it and post the quit.
  app.RunOnePass();
  EXPECT_TRUE(app.quitPosted());
}

// The scene application with the player's own document runs without an error.
TEST(Screensaver, EmbeddedDocumentPlays) {
  InitialisePlayerRuntime();  // as the player's main does
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);
  auto state = std::make_shared<FakePlatform::State>();
  state->clock = std::make_shared<ManualSaverClock>();
  state->displays = {Display(0, 640, 480)};
  SceneHostSources sources;
  sources.prepareMusicFiles = false;
  sources.picturePosition = [] { return 2u; };
  CMoireScreensaver app(std::move(sources));
  app.SetPlatform(std::make_unique<FakePlatform>(state));
  app.SetClock(state->clock);
  ASSERT_EQ(app.Start(CommandLine{SaverMode::Test, std::nullopt}), kSOk);
  ASSERT_TRUE(app.EnterFrameLoop());
  // With an empty queue each pass draws a frame, so the document is loaded and played for five
  // frames.
  for (int i = 0; i < 5; ++i) app.RunOnePass();
  EXPECT_FALSE(app.errorRecorded()) << std::hex << app.errorCode();
  EXPECT_EQ(app.renderUnits().size(), 1u);
  // No canvas was shown, so no error box ever took the place of the scene.
  EXPECT_TRUE(state->shown.empty());
}

TEST(Screensaver, NoDisplayMeansStartFails) {
  Harness h(SaverMode::Full, {});
  EXPECT_EQ(h.started, kEFail);  // no window could be made
}

}  // namespace
}  // namespace vistrello

namespace vistrello {
namespace {

// ---------------------------------------------------------------------------
// Frame rate and power.

// Runs the loop for `seconds` of the fake clock; the frames drawn meanwhile.
int FramesOver(Harness& h, double seconds) {
  const int before = h.saver.frames;
  const double end = h.state->clock->now + seconds;
  // A pass that neither sleeps nor draws would spin here for ever.
  for (int passes = 0; h.state->clock->now < end; ++passes) {
    if (passes > 1'000'000) {
      ADD_FAILURE() << "the loop spins without sleeping";
      break;
    }
    EXPECT_TRUE(h.saver.RunOnePass());
  }
  return h.saver.frames - before;
}

TEST(ScreensaverFrameRate, FramesFollowTheLimitOnTheClockAndEveryWaitSleeps) {
  struct Case {
    double maxFps;
    int frames;  // over 10 s of the clock
    int shortestSleep, longestSleep;
  };
  // Without a limit, the pacing as ever: 30 ms before every frame, however long it takes.
  // With one, waits of up to 30 ms until the frame is due.
  for (const Case& c : std::vector<Case>{{0, 334, 30, 30},
                                         {15, 150, 1, 30},
                                         {10, 100, 10, 30},
                                         {60, 600, 16, 17},
                                         {1000, 10000, 1, 1}}) {
    Harness h(SaverMode::Full);
    h.saver.SetFrameRateLimits(c.maxFps, 0);
    ASSERT_TRUE(h.Begin());
    EXPECT_EQ(h.saver.frameRateLimit(), c.maxFps);
    EXPECT_NEAR(FramesOver(h, 10), c.frames, 2) << c.maxFps;
    ASSERT_FALSE(h.state->sleepLengths.empty());
    EXPECT_GE(*std::min_element(h.state->sleepLengths.begin(), h.state->sleepLengths.end()),
              c.shortestSleep)
        << c.maxFps;
    EXPECT_EQ(*std::max_element(h.state->sleepLengths.begin(), h.state->sleepLengths.end()),
              c.longestSleep)
        << c.maxFps;
    EXPECT_EQ(h.state->batteryQuestions, 0) << "no battery limit: the battery is not asked";
  }
}

TEST(ScreensaverFrameRate, InputIsSeenWhileALowLimitWaits) {
  Harness h(SaverMode::Full);
  h.saver.SetFrameRateLimits(2, 0);
  ASSERT_TRUE(h.Begin());
  EXPECT_TRUE(h.saver.RunOnePass());  // the first frame at once
  EXPECT_EQ(h.saver.frames, 1);
  EXPECT_TRUE(h.saver.RunOnePass());  // 30 ms of the half second
  EXPECT_EQ(h.saver.frames, 1);
  h.Push(T::KeyDown);
  EXPECT_FALSE(h.saver.RunOnePass());
  EXPECT_TRUE(h.saver.quitPosted());
  EXPECT_EQ(h.saver.frames, 1);
}

TEST(ScreensaverFrameRate, TheBatteryLimitFollowsThePowerSource) {
  Harness h(SaverMode::Full);
  h.saver.SetFrameRateLimits(0, 10);
  ASSERT_TRUE(h.Begin());
  EXPECT_NEAR(FramesOver(h, 10), 334, 1);
  EXPECT_GT(h.state->batteryQuestions, 0);
  h.state->onBattery = true;
  EXPECT_NEAR(FramesOver(h, 10), 100, 1);
  EXPECT_EQ(h.saver.frameRateLimit(), 10);
  h.state->onBattery = false;  // plugged in again
  EXPECT_NEAR(FramesOver(h, 10), 334, 1);
  EXPECT_EQ(h.saver.frameRateLimit(), 0);
}

// Share of the pixels of the rectangle that are yellow-white (the overlay's colour).
double OverlayShare(const gfx::Image& image, int left, int top, int right, int bottom) {
  int lit = 0, all = 0;
  for (int y = std::max(0, top); y < std::min(image.height, bottom); ++y) {
    for (int x = std::max(0, left); x < std::min(image.width, right); ++x) {
      const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      ++all;
      if (p[0] > 128 && p[1] > 128 && p[2] < 128) ++lit;
    }
  }
  return all == 0 ? 0 : static_cast<double>(lit) / all;
}

TEST(ScreensaverFrameRate, TheFpsSwitchDrawsFrameRateAndLoadInTheBottomLeftCorner) {
  for (const bool show : {false, true}) {
    Harness h(SaverMode::Test);
    h.saver.clearToBlack = true;
    h.saver.SetShowFps(show);
    ASSERT_TRUE(h.Begin());
    for (int i = 0; i < 40; ++i) h.saver.RunOnePass();  // 1.2 s: a second's count is in
    ASSERT_EQ(h.saver.renderUnits().size(), 1u);
    gfx::Device& device = *h.saver.renderUnits()[0].device;
    const gfx::Image image = device.ReadRenderTarget(device.GetBackBuffer());
    ASSERT_EQ(image.width, 600);
    ASSERT_EQ(image.height, 400);
    const double corner = OverlayShare(image, 0, 370, 200, 400);
    const double elsewhere =
        OverlayShare(image, 0, 0, 600, 360) + OverlayShare(image, 250, 360, 600, 400);
    EXPECT_EQ(elsewhere, 0) << show;
    if (show) {
      EXPECT_GT(corner, 0.03) << "no overlay in the corner";
      EXPECT_TRUE(h.saver.overlayText().starts_with("fps 33.3  cpu ")) << h.saver.overlayText();
      EXPECT_TRUE(h.saver.overlayText().ends_with("%")) << h.saver.overlayText();
    } else {
      EXPECT_EQ(corner, 0) << "an overlay without the switch";
      EXPECT_EQ(h.saver.overlayText(), "");
    }
  }
}

TEST(ScreensaverFrameRate, TheOverlayOutlivesAResetDevice) {
  Harness h(SaverMode::Test);
  h.saver.clearToBlack = true;
  h.saver.SetShowFps(true);
  ASSERT_TRUE(h.Begin());
  h.saver.RunOnePass();
  gfx::Device& device = *h.saver.renderUnits()[0].device;
  device.SimulateDeviceLoss();
  for (int i = 0; i < 5; ++i) h.saver.RunOnePass();
  const gfx::Image image = device.ReadRenderTarget(device.GetBackBuffer());
  EXPECT_GT(OverlayShare(image, 0, 370, 200, 400), 0.03);
}

}  // namespace
}  // namespace vistrello

// The live wallpaper's settings values and the configuration dialog's wallpaper page: what it
// shows, what OK writes, and what it does to the start at login and the running wallpaper.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/dialog_models.h"
#include "host/playlist.h"
#include "host/user_settings.h"
#include "tests/host/dialog_test_support.h"

namespace vistrello {
namespace {

using namespace dialog_test;

// Adds nothing to DialogTest. These tests need only the settings file, not the scene library and
// fake control that the page's tests set up.
class WallpaperSettingsTest : public DialogTest {};

TEST_F(WallpaperSettingsTest, DefaultsSpareTheCpuAndTheBattery) {
  // The test writes nothing before this read, so the expectations below are what absent entries
  // read as.
  const WallpaperSettings read = settings_->ReadWallpaperSettings();
  EXPECT_FALSE(read.atLogin);
  EXPECT_FALSE(read.ownScenes);
  EXPECT_EQ(read.maxFps, 30u);
  EXPECT_EQ(read.onBattery, WallpaperBattery::Lower);
  EXPECT_EQ(read.onBatteryFps, 10u);
  EXPECT_FALSE(read.sound);
  EXPECT_FALSE(read.catchUp);
}

// An odd number is not treated alike everywhere: 7 in "Wallpaper" still reads as on, while 2 in
// "Wallpaper Scenes" reads as off. A frame rate of 5000 is cut to 1000 but 0 stays 0, and the
// unknown battery choice 3 falls back to Lower, the default.
TEST_F(WallpaperSettingsTest, StoredValuesReadBackAndOutOfRangeOnesReadAsDefaultsOrLimits) {
  struct Case {
    const char* name;
    // The raw number goes in through WriteSetting rather than WriteWallpaperSettings, so a case
    // can store values that the typed fields could not express.
    std::uint32_t stored;
    std::function<bool(const WallpaperSettings&)> check;
  };
  const std::vector<Case> cases = {
      {"Wallpaper", 1, [](const WallpaperSettings& w) { return w.atLogin; }},
      {"Wallpaper", 7, [](const WallpaperSettings& w) { return w.atLogin; }},
      {"Wallpaper Scenes", 1, [](const WallpaperSettings& w) { return w.ownScenes; }},
      {"Wallpaper Scenes", 2, [](const WallpaperSettings& w) { return !w.ownScenes; }},
      {"Wallpaper Max FPS", 0, [](const WallpaperSettings& w) { return w.maxFps == 0; }},
      {"Wallpaper Max FPS", 5000, [](const WallpaperSettings& w) { return w.maxFps == 1000; }},
      {"Wallpaper On Battery", 0,
       [](const WallpaperSettings& w) { return w.onBattery == WallpaperBattery::Keep; }},
      {"Wallpaper On Battery", 2,
       [](const WallpaperSettings& w) { return w.onBattery == WallpaperBattery::Pause; }},
      {"Wallpaper On Battery", 3,
       [](const WallpaperSettings& w) { return w.onBattery == WallpaperBattery::Lower; }},
      {"Wallpaper On Battery FPS", 4,
       [](const WallpaperSettings& w) { return w.onBatteryFps == 4; }},
      {"Wallpaper Sound", 1, [](const WallpaperSettings& w) { return w.sound; }},
      {"Wallpaper Catch Up", 1, [](const WallpaperSettings& w) { return w.catchUp; }},
  };
  for (const Case& c : cases) {
    // Name and number together make the file name, such as "Wallpaper Max FPS5000.ini", so no case
    // sees an entry that an earlier one left behind.
    UserSettings fresh(root_ / (std::string(c.name) + std::to_string(c.stored) + ".ini"));
    fresh.WriteSetting(c.name, c.stored);
    EXPECT_TRUE(c.check(fresh.ReadWallpaperSettings())) << c.name << " = " << c.stored;
  }
}

TEST_F(WallpaperSettingsTest, WrittenValuesReadBackFromTheFile) {
  // Each field set here differs from its default, so one that is skipped in writing or in reading
  // makes the comparison fail.
  WallpaperSettings written;
  written.atLogin = true;
  written.ownScenes = true;
  written.maxFps = 12;
  written.onBattery = WallpaperBattery::Pause;
  written.onBatteryFps = 3;
  written.sound = true;
  written.catchUp = true;
  settings_->WriteWallpaperSettings(written);
  // A second object over the same file: reading back through settings_ would not prove that the
  // values reached the disk.
  UserSettings again(file_);
  EXPECT_EQ(again.ReadWallpaperSettings(), written);
  // Pins the text form as well: 12 is stored as eight hexadecimal digits, 0000000c.
  EXPECT_NE(FileText().find("\"Wallpaper Max FPS\"=dword:0000000c"), std::string::npos)
      << FileText();
}

TEST_F(WallpaperSettingsTest,
       TheWallpapersOwnPlaylistHasItsValuesBesideTheSaversAndIsReadWhenChosen) {
  // The two playlists differ in kind and in minutes (All and 5 here, Chosen and 20 below), so a
  // value taken from the wrong one shows.
  PlaylistSettings saver;
  saver.kind = PlaylistKind::All;
  saver.cycleMinutes = 5;
  WritePlaylistSettings(*settings_, saver);
  PlaylistSettings own;
  own.kind = PlaylistKind::Chosen;
  own.chosen = {"/scenes/a.vistrello", "/scenes/b.vistrello"};
  own.shuffle = true;
  own.cycleMinutes = 20;
  // The same function writes both playlists; the prefix alone keeps them apart, turning "Chosen
  // Scenes" into "Wallpaper Chosen Scenes".
  WritePlaylistSettings(*settings_, own, kWallpaperPlaylistPrefix);
  EXPECT_NE(FileText().find("\"Wallpaper Chosen Scenes\"="), std::string::npos) << FileText();
  // The quote before Playlist matters: without it a prefixed entry could match too. This runs
  // after the second write, to show that the saver's entry was not overwritten.
  EXPECT_NE(FileText().find("\"Playlist\"=dword:00000001"), std::string::npos) << FileText();

  UserSettings again(file_);
  // "Wallpaper Scenes" 0 (the default): the saver's.
  EXPECT_EQ(ReadWallpaperPlaylistSettings(again).kind, PlaylistKind::All);
  EXPECT_EQ(ReadWallpaperPlaylistSettings(again).cycleMinutes, 5u);
  // Both playlists are already stored; this one value decides which of them
  // ReadWallpaperPlaylistSettings returns.
  again.WriteSetting(kWallpaperScenesValue, 1);
  const PlaylistSettings read = ReadWallpaperPlaylistSettings(again);
  EXPECT_EQ(read.kind, PlaylistKind::Chosen);
  EXPECT_EQ(read.chosen, own.chosen);
  EXPECT_TRUE(read.shuffle);
  EXPECT_EQ(read.cycleMinutes, 20u);
  // The saver's stay as they were.
  EXPECT_EQ(ReadPlaylistSettings(again).kind, PlaylistKind::All);
}

class WallpaperPageTest : public DialogTest {
 protected:
  // The base runs first, so its preparations are done before the library is created under root_.
  void SetUp() override {
    DialogTest::SetUp();
    // The order counts: the tests expect bird at index 0 and rain at index 1 of the page's list.
    library_ = MakeTestSceneLibrary(root_, {"bird.vistrello", "rain.vistrello"}, {});
  }
  // Builds a new model on each call. Store values and set up control_ before calling it, as the
  // tests expect the page to open with them.
  WallpaperPageModel Page() { return WallpaperPageModel(*settings_, control_, library_.env()); }

  TestSceneLibrary library_;
  FakeControl control_;
};

TEST_F(WallpaperPageTest, OpensWithTheStoredValuesAndTheLibrary) {
  WallpaperSettings stored;
  stored.atLogin = true;
  stored.ownScenes = true;
  stored.maxFps = 24;
  stored.onBattery = WallpaperBattery::Pause;
  settings_->WriteWallpaperSettings(stored);
  PlaylistSettings own;
  own.kind = PlaylistKind::One;
  own.scene = (library_.installed / "rain.vistrello").string();
  WritePlaylistSettings(*settings_, own, kWallpaperPlaylistPrefix);

  WallpaperPageModel page = Page();
  EXPECT_TRUE(page.on());
  EXPECT_EQ(page.sceneChoice(), WallpaperSceneChoice::One);
  // ASSERT rather than EXPECT, because the next lines index the list and would read past its end
  // if it were short.
  ASSERT_EQ(page.scenes().size(), 2u);
  EXPECT_EQ(page.scenes()[0].title, "Title of bird.vistrello");
  ASSERT_TRUE(page.oneScene());
  EXPECT_EQ(*page.oneScene(), 1u);
  EXPECT_EQ(page.maxFps(), 24u);
  EXPECT_EQ(page.onBattery(), WallpaperBattery::Pause);
  EXPECT_TRUE(page.oneSceneEnabled());
  // Follows from the stored choices: the ticks belong to Chosen, not to One, and the battery's
  // frame rate has no use with Pause.
  EXPECT_FALSE(page.ticksEnabled());
  EXPECT_FALSE(page.onBatteryFpsEnabled());
  EXPECT_TRUE(control_.calls.empty()) << "opening the page changes nothing";
}

TEST_F(WallpaperPageTest, AStoredSceneOutsideTheLibraryIsListedAfterIt) {
  PlaylistSettings own;
  own.kind = PlaylistKind::Chosen;
  own.chosen = {(library_.installed / "bird.vistrello").string(), "/elsewhere/my_own-scene.dds"};
  WritePlaylistSettings(*settings_, own, kWallpaperPlaylistPrefix);
  settings_->WriteSetting(kWallpaperScenesValue, 1);
  WallpaperPageModel page = Page();
  EXPECT_EQ(page.sceneChoice(), WallpaperSceneChoice::Chosen);
  ASSERT_EQ(page.scenes().size(), 3u);
  EXPECT_TRUE(page.scenes()[0].chosen);
  EXPECT_FALSE(page.scenes()[1].chosen);
  EXPECT_EQ(page.scenes()[2].file, "/elsewhere/my_own-scene.dds");
  // With no library title to show, one is made from the file name: "my_own-scene.dds" loses its
  // extension, "_" and "-" become spaces, and the first letter is capitalised.
  EXPECT_EQ(page.scenes()[2].title, "My own scene");
  EXPECT_TRUE(page.scenes()[2].chosen);
}

TEST_F(WallpaperPageTest, AStartAtLoginMadeByHandShowsAsOn) {
  // Nothing is stored, and the stored default is off, so the page can only learn this from the
  // control.
  control_.atLogin = true;
  EXPECT_TRUE(Page().on());
}

// What OK does with the start at login and the running wallpaper.
TEST_F(WallpaperPageTest, OkActsOnTheStartAtLoginAndTheRunningWallpaper) {
  struct Case {
    const char* what;
    // The first two are the state before the dialog opens, the last two what the user does in it.
    bool storedOn, running, turnOn, change;
    // Compared in order, so a restart must stop the old wallpaper before it starts the new one.
    std::vector<std::string> calls;
    bool started, ended;
  };
  // Enabling is expected whenever the page is left on, even if it was on already. A restart needs
  // a changed value as well. In the last case a wallpaper is running and a value changes, yet
  // nothing is called, because the page was off and stays off.
  const std::vector<Case> cases = {
      {"turned on: enabled and started",
       false,
       false,
       true,
       false,
       {"enable", "start"},
       true,
       false},
      {"on, running, nothing changed: left running",
       true,
       true,
       true,
       false,
       {"enable"},
       false,
       false},
      {"on, running, a value changed: restarted",
       true,
       true,
       true,
       true,
       {"enable", "stop", "start"},
       true,
       true},
      {"on, not running: started", true, false, true, false, {"enable", "start"}, true, false},
      {"turned off while running: disabled and ended",
       true,
       true,
       false,
       false,
       {"disable", "stop"},
       false,
       true},
      {"turned off, not running: disabled", true, false, false, false, {"disable"}, false, false},
      {"off and left off: nothing touched", false, true, false, true, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's index, taken from its address, names the file: the third case gets "ok-2.ini".
    // This works only while c is a reference into the vector; a copy would have an unrelated
    // address.
    UserSettings settings(root_ /
                          (std::string("ok-") + std::to_string(&c - cases.data()) + ".ini"));
    WallpaperSettings stored;
    stored.atLogin = c.storedOn;
    settings.WriteWallpaperSettings(stored);
    FakeControl control;
    control.running = c.running;
    WallpaperPageModel page(settings, control, library_.env());
    page.SetOn(c.turnOn);
    // 15 differs from the default of 30 in the stored settings, so it counts as a change.
    if (c.change) page.SetMaxFps(15);
    const WallpaperPageModel::Outcome outcome = page.Ok();
    EXPECT_EQ(control.calls, c.calls);
    EXPECT_EQ(outcome.started, c.started);
    EXPECT_EQ(outcome.ended, c.ended);
    EXPECT_TRUE(outcome.problems.empty());
    UserSettings again(settings.store().file());
    EXPECT_EQ(again.ReadWallpaperSettings().atLogin, c.turnOn);
  }
}

TEST_F(WallpaperPageTest, OkWritesTheChoicesAndKeepsTheOwnListWhenTheSaversScenesAreChosen) {
  {
    WallpaperPageModel page = Page();
    page.SetOn(true);
    page.SetSceneChoice(WallpaperSceneChoice::Chosen);
    // Index 1 is rain, so the stored list must hold that one path.
    page.SetChosen(1, true);
    // Far above the limit, to show that kMaxCycleMinutes is stored instead.
    page.SetCycleMinutes(99999);
    page.SetMaxFps(20);
    page.SetOnBattery(WallpaperBattery::Keep);
    page.SetSound(true);
    page.SetCatchUp(true);
    page.Ok();
  }
  UserSettings again(file_);
  WallpaperSettings read = again.ReadWallpaperSettings();
  EXPECT_TRUE(read.atLogin);
  EXPECT_TRUE(read.ownScenes);
  EXPECT_EQ(read.maxFps, 20u);
  EXPECT_EQ(read.onBattery, WallpaperBattery::Keep);
  EXPECT_TRUE(read.sound);
  EXPECT_TRUE(read.catchUp);
  PlaylistSettings own = ReadWallpaperPlaylistSettings(again);
  EXPECT_EQ(own.kind, PlaylistKind::Chosen);
  EXPECT_EQ(own.chosen, std::vector<std::string>{(library_.installed / "rain.vistrello").string()});
  EXPECT_EQ(own.cycleMinutes, kMaxCycleMinutes);
  // The saver's scenes again: the own list stays for next time, the saver's playlist is played.
  {
    WallpaperPageModel page(again, control_, library_.env());
    EXPECT_EQ(page.sceneChoice(), WallpaperSceneChoice::Chosen);
    page.SetSceneChoice(WallpaperSceneChoice::SameAsSaver);
    page.Ok();
  }
  UserSettings third(file_);
  EXPECT_FALSE(third.ReadWallpaperSettings().ownScenes);
  // Read with the prefix directly, since ReadWallpaperPlaylistSettings now returns the saver's
  // playlist and would not show the kept list.
  EXPECT_EQ(ReadPlaylistSettings(third, kWallpaperPlaylistPrefix).chosen, own.chosen);
  // This test never writes the saver's playlist, so the two reads are compared with each other
  // instead of with a fixed kind.
  EXPECT_EQ(ReadWallpaperPlaylistSettings(third).kind, ReadPlaylistSettings(third).kind);
  // One scene, the built-in one when none is selected.
  {
    WallpaperPageModel page(third, control_, library_.env());
    page.SetSceneChoice(WallpaperSceneChoice::One);
    page.SetOneScene(std::nullopt);
    page.Ok();
  }
  UserSettings fourth(file_);
  // Picking One on the page must also switch back from the saver's scenes, or this would still
  // read the saver's playlist.
  const PlaylistSettings one = ReadWallpaperPlaylistSettings(fourth);
  EXPECT_EQ(one.kind, PlaylistKind::One);
  EXPECT_EQ(one.scene, "");
}

TEST_F(WallpaperPageTest, ProblemsOfTheStartAtLoginAndOfStartingAreReported) {
  control_.problems = {"/x/autostart/vistrello-wallpaper.desktop: cannot be written: denied"};
  control_.startWorks = false;
  WallpaperPageModel page = Page();
  page.SetOn(true);
  const WallpaperPageModel::Outcome outcome = page.Ok();
  // Both are expected, the control's problem first: a failed start at login does not keep OK from
  // trying to start the wallpaper.
  ASSERT_EQ(outcome.problems.size(), 2u);
  EXPECT_EQ(outcome.problems[0], control_.problems[0]);
  EXPECT_EQ(outcome.problems[1], "the wallpaper could not be started");
}

}  // namespace
}  // namespace vistrello

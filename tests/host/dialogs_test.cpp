// The settings dialogs' logic, without a display (the widgets: dialog_widgets_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/dialog_models.h"
#include "host/user_settings.h"
#include "shell/screensaver.h"
#include "tests/host/dialog_test_support.h"

namespace vistrello {
namespace {

using namespace dialog_test;

// The scale runs against the volume: volume = 100 - position, so position 30 stores 70. With
// nothing stored yet the scale stands at 0, which is full volume.
TEST_F(DialogTest, SoundScaleTopIsFullVolumeAndOkWritesAllThree) {
  SoundDialogModel fresh(*settings_);
  EXPECT_EQ(fresh.scalePosition(), 0);
  EXPECT_FALSE(fresh.mute());
  // Only the first element names its type; the bare braces after it take theirs from it.
  for (auto [position, volume] : {std::pair{0, 100u}, {100, 0u}, {30, 70u}}) {
    SoundDialogModel model(*settings_);
    model.SetScalePosition(position);
    // Only the last pass mutes, so both values get written, and the file is left at position 30
    // and muted for the two checks after the loop.
    model.SetMute(position == 30);
    model.Ok();
    EXPECT_EQ(settings_->SoundVolume(), volume);
    // The model is never given a balance, yet OK has to store one: 0.
    EXPECT_EQ(settings_->SoundBalance(), 0u);
    EXPECT_EQ(settings_->MuteSound(), position == 30 ? 1u : 0u);
  }
  // Each check builds a new model on the same settings, so the position is worked back from the
  // stored volume: 100 - 70 = 30.
  EXPECT_EQ(SoundDialogModel(*settings_).scalePosition(), 30);
  EXPECT_TRUE(SoundDialogModel(*settings_).mute());
}

// Opening the dialog already writes to the settings file, but only the screens' part; sound and
// picture position must stay out of it until they are confirmed.
TEST_F(DialogTest, OpeningWritesTheScreenSettingsOnlyAndOkThePosition) {
  auto app = MakeApp();
  ConfigurationDialogModel model(*app, *settings_);
  model.Open();
  EXPECT_EQ(model.picturePosition(), 2u);
  // Taken before Ok, so the searches below see what Open alone has written.
  const std::string opened = FileText();
  EXPECT_NE(opened.find("AllScreensSame"), std::string::npos) << opened;
  EXPECT_NE(opened.find("Screen 1"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("SoundVolume"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("PicPos"), std::string::npos) << opened;
  // 1 differs from the 2 found on opening, so a write that got lost would show.
  model.SetPicturePosition(1);
  model.Ok();
  // A second UserSettings on the same file shows that the value reached the file and not just the
  // object in memory.
  EXPECT_EQ(UserSettings(file_).GetPicturePosition(), 1u);
}

// The display dialog's OK is provisional: its change stays in the app, and the configuration
// dialog that was opened before it decides whether the change is dropped or stored.
TEST_F(DialogTest, CancelOfTheConfigurationUndoesTheDisplayDialogsChanges) {
  auto app = MakeApp();
  ConfigurationDialogModel config(*app, *settings_);
  // Open has to come before the display dialog changes anything, so that Cancel goes back to the
  // state with width 0.
  config.Open();
  DisplaySettingsModel display(*app);
  display.SelectMode(0, 2);  // 800 by 600
  display.Ok();
  EXPECT_EQ(app->adapters()[0].userWidth, 800u);
  config.Cancel();
  EXPECT_EQ(app->adapters()[0].userWidth, 0u);
  // With OK they are stored.
  DisplaySettingsModel again(*app);
  // There is no again.Ok() here: SelectMode changes the shared app at once, and that is enough for
  // config.Ok() to store the mode.
  again.SelectMode(0, 2);
  config.Ok();
  ScreenSettings stored;
  // The file counts screens from 1 and the app counts adapters from 0, so adapter 0 is read back
  // as screen 1.
  UserSettings(file_).ReadScreenSettings(1, Guid{}, stored);
  EXPECT_EQ(stored.userWidth, 800u);
  EXPECT_EQ(stored.userHeight, 600u);
}

// "Automatic" takes entry 0 of the list, so the adapter's own modes start at 1: entry 1 is 640 by
// 480, entry 3 is 1024 by 768.
TEST_F(DialogTest, DisplayPageModesAndTheirChoice) {
  auto app = MakeApp();
  DisplaySettingsModel model(*app);
  EXPECT_FALSE(model.tabbed());
  // This is a copy of the page as it is now; after a choice Page(0) has to be called again to see
  // the new selection.
  DisplayPage page = model.Page(0);
  EXPECT_EQ(page.adapterDescription, "Adapter 1");
  // An ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(page.modes.size(), 4u);
  EXPECT_EQ(page.modes[0], "Automatic");
  EXPECT_EQ(page.modes[1], "640 by 480, 32 bit color");
  EXPECT_EQ(page.modes[3], "1024 by 768, 32 bit color");
  EXPECT_EQ(page.selectedMode, 0);
  // A real mode is chosen first, so that going back to "Automatic" has a width, height and format
  // to clear.
  model.SelectMode(0, 3);
  EXPECT_EQ(model.Page(0).selectedMode, 3);
  model.SelectMode(0, 0);  // "Automatic" stores 0, 0, 0
  EXPECT_EQ(app->adapters()[0].userWidth, 0u);
  EXPECT_EQ(app->adapters()[0].userHeight, 0u);
  EXPECT_EQ(app->adapters()[0].userFormat, 0u);
}

// The verdict alone does not settle the help page: the second and fourth rows share verdict 2211
// but lead to help 2207 and 2204, because in one the user turned the hardware off and in the other
// there is none to turn off.
TEST_F(DialogTest, VerdictsHelpAndEnabledControlsByRenderer) {
  struct Case {
    const char* renderer;
    // Passed to MakeApp. With this false and the hardware disabled, as in the third row, nothing
    // is left to draw with, and the usage controls are disabled.
    bool software;
    bool disable;
    int verdict, help;
    // The check box for disabling hardware is itself disabled in the llvmpipe row, where there is
    // no hardware renderer for it to act on.
    bool checkEnabled, usageEnabled;
  };
  // A hardware renderer is the HAL kind, Mesa's software renderer the SW kind.
  for (const Case& c :
       {Case{"AMD Radeon RX 6600", true, false, 2210, 2200, true, true},
        Case{"AMD Radeon RX 6600", true, true, 2211, 2207, true, true},
        Case{"AMD Radeon RX 6600", false, true, 2212, 2209, true, false},
        Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true, false, 2211, 2204, false, true}}) {
    // The expectations are shared by the rows, so a failure has to name its row.
    SCOPED_TRACE(std::string(c.renderer) + (c.disable ? " disabled" : ""));
    auto app = MakeApp(1, c.renderer, c.software);
    DisplaySettingsModel model(*app);
    // Has to come before Page(0), whose result is kept as a copy and would not follow a later
    // change.
    model.SetDisableHardware(0, c.disable);
    const DisplayPage page = model.Page(0);
    EXPECT_EQ(page.verdictId, c.verdict);
    EXPECT_EQ(model.HelpId(0), c.help);
    EXPECT_EQ(page.disableHardwareEnabled, c.checkEnabled);
    EXPECT_EQ(page.usageEnabled, c.usageEnabled);
    // A monitor the saver cannot use shows "nothing", checked and disabled.
    if (!c.usageEnabled) {
      EXPECT_TRUE(page.nothingChecked);
    }
    // The mode controls are the exact opposite of "nothing". In the third row "nothing" is
    // checked, so they are disabled.
    EXPECT_EQ(page.modeControlsEnabled, !page.nothingChecked);
  }
}

// Three changes of different reach are made, one on each monitor and one for the whole app, and a
// single Cancel has to undo them all.
TEST_F(DialogTest, TwoMonitorsGetTabsAndCancelPutsEverythingBack) {
  auto app = MakeApp(2);
  DisplaySettingsModel model(*app);
  EXPECT_TRUE(model.tabbed());
  // Captions count from 1, so tab index 1 is "Monitor 2".
  EXPECT_EQ(model.TabCaption(1), "Monitor 2");
  // Applies to the second monitor only; the check on Page(0) below guards against it spreading.
  model.SetNothing(1, true);
  EXPECT_TRUE(model.Page(1).nothingChecked);
  EXPECT_FALSE(model.Page(1).modeControlsEnabled);
  EXPECT_FALSE(model.Page(0).nothingChecked);
  // The order of images belongs to the app and not to one adapter, so Cancel has to restore it
  // separately from the adapters' settings.
  model.SetReverseOrder(true);
  model.SelectMode(0, 1);
  // Nothing but the constructor ran before the first change, so the model must have had the old
  // state by then.
  model.Cancel();
  EXPECT_FALSE(app->adapters()[1].leaveBlack);
  EXPECT_EQ(app->adapters()[0].userWidth, 0u);
  EXPECT_FALSE(app->showImagesReverse());
}

// A small shell script takes the browser's place and records how many arguments it got and the
// first of them, as "count|url".
TEST_F(DialogTest, DocumentationGoesToTheOpenerAsOneArgument) {
  const fs::path opener = root_ / "opener";
  const fs::path seen = root_ / "seen";
  {
    // The inner block closes the stream before the script is run. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(opener);
    // The URL is passed to printf as an argument and not as its format, so a "%20" in it comes out
    // unchanged.
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " << seen.string() << "\n";
  }
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started.
  fs::permissions(opener, fs::perms::owner_all);
  // The space in the name gives the URL a character that has to be encoded.
  const fs::path docs = root_ / "doc dir";
  fs::create_directories(docs);
  std::ofstream(docs / "README.md") << "# Vistrello\n";
  const std::string url = DocumentationUrl({(docs / "README.md").string()});
  ASSERT_TRUE(OpenInBrowser(url, opener.string()));
  std::string text;
  // Waits at most 600 * 50 ms = 30 s. The file is opened anew each time, as it may not exist yet,
  // or may exist and still be empty because the shell creates it before printf writes.
  for (int i = 0; i < 600 && text.empty(); ++i) {  // the opener runs on its own
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(seen);
    std::getline(in, text);
  }
  // A leading 1 shows that the URL arrived whole and not split into several words.
  EXPECT_EQ(text, "1|" + url);
  // No opener: nothing happens.
  EXPECT_FALSE(OpenInBrowser(url, (root_ / "missing").string()));
}

// The candidates are tried in the order given and the first existing file wins, so the same list
// gives another URL once the earlier file appears.
TEST_F(DialogTest, DocumentationIsTheFirstFrontPageThatExists) {
  const fs::path installed = root_ / "installed" / "README.md";
  // Encoding works on the UTF-8 bytes: the space becomes %20 and "ä" the two bytes %C3%A4, while
  // the slashes stay. root_ is expected unencoded.
  const fs::path tree = root_ / "tree ä" / "README.md";
  fs::create_directories(tree.parent_path());
  std::ofstream(tree) << "# Vistrello\n";
  // The installed one is missing: the source tree's, its space and non-ASCII name encoded.
  EXPECT_EQ(DocumentationUrl({installed.string(), tree.string()}),
            "file://" + root_.string() + "/tree%20%C3%A4/README.md");
  // Now both files exist, so only their order in the list can decide.
  fs::create_directories(installed.parent_path());
  std::ofstream(installed) << "# Vistrello\n";
  EXPECT_EQ(DocumentationUrl({installed.string(), tree.string()}), "file://" + installed.string());
  EXPECT_EQ(DocumentationUrl({(root_ / "none").string(), "relative/README.md"}), "");
  // The program's own list: the installed documentation first, then its source tree's.
  const std::vector<std::string> own = DocumentationCandidates();
  ASSERT_EQ(own.size(), 2u);
  // The installation prefix depends on the build, so only the end of the path is checked; the
  // source tree's path is known exactly.
  EXPECT_NE(own[0].find("/share/doc/vistrello/README.md"), std::string::npos) << own[0];
  EXPECT_EQ(own[1], std::string(VISTRELLO_SOURCE_DIR) + "/README.md");
  // Whether the documentation is installed depends on the machine running the test, so the
  // expected entry is picked the same way.
  EXPECT_EQ(DocumentationUrl(), "file://" + own[fs::exists(own[0]) ? 0 : 1]);
}

TEST_F(DialogTest, InformationNamesTheToolAndTheSceneGuide) {
  const std::string text = kInformationText;
  EXPECT_NE(text.find("vistrello-tool"), std::string::npos);
  EXPECT_NE(text.find("Making your own scene"), std::string::npos);
  // The search is case-sensitive and for the exact letters, so "Making" in the guide's name does
  // not count as "Maker".
  EXPECT_EQ(text.find("Maker"), std::string::npos);
}

}  // namespace
}  // namespace vistrello

namespace vistrello {
namespace {

using namespace dialog_test;

TEST_F(DialogTest, ScenePageListsTheLibraryWithTitlesThumbnailsAndTicks) {
  const TestSceneLibrary library =
      MakeTestSceneLibrary(root_, {"bird.vistrello", "rain.vistrello"}, {"mine.json"});
  PlaylistSettings stored;
  stored.kind = PlaylistKind::Chosen;
  // The second file lies outside the library. It gets no row: the list below has three scenes, one
  // of the user's and two installed.
  stored.chosen = {(library.installed / "rain.vistrello").string(), "/elsewhere/kept.dds"};
  // Written before the model is built, since the model takes its kind and ticks from the settings
  // without a separate load call.
  WritePlaylistSettings(*settings_, stored);

  ScenePageModel model(*settings_, library.env(), {"/bin/player", "/bin/tool"});
  ASSERT_EQ(model.scenes().size(), 3u);
  // The user's own come first; a scene without a picture beside it has one in the cache.
  const auto& mine = model.scenes()[0];
  EXPECT_EQ(mine.file, library.user / "mine.json");
  // This scene has no title of its own, so its title is made from the file name.
  EXPECT_EQ(mine.title, "Mine");
  EXPECT_TRUE(mine.own);
  EXPECT_FALSE(mine.included);
  EXPECT_EQ(mine.thumbnail.parent_path(), library.cache / "vistrello" / "thumbnails");
  EXPECT_EQ(mine.thumbnail, model.CachedThumbnail(mine.file));
  const auto& bird = model.scenes()[1];
  EXPECT_EQ(bird.title, "Title of bird.vistrello");
  EXPECT_FALSE(bird.own);
  // A picture beside the scene is used as it is, which is why this scene never counts as missing a
  // thumbnail.
  EXPECT_EQ(bird.thumbnail, library.installed / "bird.png");
  EXPECT_TRUE(model.scenes()[2].included);
  EXPECT_EQ(model.kind(), PlaylistKind::Chosen);
  // Only the user's scene waits for its thumbnail, drawn by the tool into the cache.
  EXPECT_EQ(model.MissingThumbnails(), std::vector<std::size_t>{0});
  EXPECT_EQ(model.ThumbnailCommand(0, "/tmp/out.png"),
            (std::vector<std::string>{"/bin/tool", "thumbnail", mine.file.string(), "/tmp/out.png",
                                      "--size", "256"}));
  // Writing the file is enough: MissingThumbnails looks at the disk again without the model being
  // rebuilt.
  TestSceneLibrary::Write(mine.thumbnail, "drawn");
  EXPECT_TRUE(model.MissingThumbnails().empty());
  // A changed file has a thumbnail of its own.
  TestSceneLibrary::Write(mine.file, "a longer scene than before");
  EXPECT_NE(model.CachedThumbnail(mine.file), mine.thumbnail);
  // The preview: the player in the dialog's window.
  EXPECT_EQ(model.PreviewCommand(1, 0x2a00007),
            (std::vector<std::string>{"/bin/player", "--document", bird.file.string(), "-window-id",
                                      std::to_string(0x2a00007)}));
}

// Each case is followed all the way: choices on the page, the settings file, the list of files the
// player makes of it, and the page opened again.
TEST_F(DialogTest, ScenePageChoicesReachThePlayersPlaylist) {
  const TestSceneLibrary library =
      MakeTestSceneLibrary(root_, {"a.vistrello", "b.vistrello", "c.vistrello"}, {});
  const auto file = [&library](const char* name) { return library.installed / name; };
  struct Case {
    const char* what;
    std::function<void(ScenePageModel&)> act;
    PlaylistKind kind;
    std::vector<std::filesystem::path> plays;
  };
  const std::vector<Case> cases = {
      {"every scene",
       [](ScenePageModel& m) { m.SetKind(PlaylistKind::All); },
       PlaylistKind::All,
       {file("a.vistrello"), file("b.vistrello"), file("c.vistrello")}},
      {"leaving one out of every scene plays the others",
       [](ScenePageModel& m) {
         // Leaving out b under "every scene" has to turn the kind into Chosen with all the others
         // ticked, since All has no way to express an exception.
         m.SetKind(PlaylistKind::All);
         m.SetIncluded(1, false);
       },
       PlaylistKind::Chosen,
       {file("a.vistrello"), file("c.vistrello")}},
      {"ticked ones",
       [](ScenePageModel& m) {
         // c is ticked before a, yet a plays first: the list follows the library's order and not
         // the order of ticking. SetKind is not called, so ticking alone must lead to Chosen.
         m.SetIncluded(2, true);
         m.SetIncluded(0, true);
       },
       PlaylistKind::Chosen,
       {file("a.vistrello"), file("c.vistrello")}},
      {"the selected one",
       [](ScenePageModel& m) {
         m.SetIncluded(0, true);
         // Comes after the tick, because ticking leads to Chosen. The ticked a must then not play,
         // only the selected b.
         m.SetKind(PlaylistKind::One);
         m.Select(1);
       },
       PlaylistKind::One,
       {file("b.vistrello")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one settings file, so the kind and ticks of the case before are cleared
    // first.
    WritePlaylistSettings(*settings_, {});
    ScenePageModel model(*settings_, library.env(), {});
    c.act(model);
    model.SetShuffle(true);
    // The page has to limit the value itself: ReadPlaylistSettings answers a number above the
    // maximum with its default of 0 and not with the maximum.
    model.SetCycleMinutes(5000);  // more than a day: a day
    model.SetDifferentPerMonitor(true);
    model.Ok();
    UserSettings reread(file_);
    const PlaylistSettings stored = ReadPlaylistSettings(reread);
    EXPECT_EQ(stored.kind, c.kind);
    EXPECT_TRUE(stored.shuffle);
    EXPECT_EQ(stored.cycleMinutes, kMaxCycleMinutes);
    EXPECT_TRUE(stored.differentPerMonitor);
    // What the player makes of them.
    EXPECT_EQ(PlaylistFiles({}, stored, library.env()), c.plays);
    // Opened again, the page shows what was chosen.
    ScenePageModel again(reread, library.env(), {});
    EXPECT_EQ(again.kind(), c.kind);
    // Only this kind depends on a selection, so the others say nothing about which row is
    // selected.
    if (c.kind == PlaylistKind::One) {
      EXPECT_EQ(again.selected(), std::optional<std::size_t>(1));
    }
  }
}

// Add and Remove return nothing on success and a reason on failure, so has_value() here means the
// request was refused.
TEST_F(DialogTest, ScenePageAddsCopiesAndRemovesOnlyTheUsersOwn) {
  const TestSceneLibrary library = MakeTestSceneLibrary(root_, {"rain.vistrello"}, {});
  const fs::path outside = root_ / "downloads";
  TestSceneLibrary::Write(outside / "Rain.vistrello", "mine, named like the installed one");
  TestSceneLibrary::Write(outside / "notes.txt", "not a scene");
  ScenePageModel model(*settings_, library.env(), {});

  const auto refused = model.Add(outside / "notes.txt");
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("notes.txt"), std::string::npos) << *refused;
  // The ending is one the library accepts, so this refusal is about the file not being there.
  EXPECT_TRUE(model.Add(outside / "missing.scr").has_value());

  // A copy in the user's folder (the original stays), ticked and selected; it hides the
  // installed scene of the same name.
  ASSERT_EQ(model.Add(outside / "Rain.vistrello"), std::nullopt);
  // One and not two: "Rain" and "rain" count as the same name, so the copy hides the installed
  // scene despite the capital.
  ASSERT_EQ(model.scenes().size(), 1u);
  EXPECT_EQ(model.scenes()[0].file, library.user / "Rain.vistrello");
  EXPECT_TRUE(model.scenes()[0].own);
  EXPECT_TRUE(model.scenes()[0].included);
  EXPECT_EQ(model.selected(), std::optional<std::size_t>(0));
  EXPECT_TRUE(fs::exists(outside / "Rain.vistrello"));
  // Added again: under a free name.
  ASSERT_EQ(model.Add(outside / "Rain.vistrello"), std::nullopt);
  EXPECT_TRUE(fs::exists(library.user / "Rain-2.vistrello"));
  ASSERT_EQ(model.scenes().size(), 2u);

  // Removing deletes the copy and its cached thumbnail, never an installed scene.
  const fs::path cached = model.CachedThumbnail(library.user / "Rain.vistrello");
  TestSceneLibrary::Write(cached, "drawn");
  // "-" sorts before "." in ASCII, which puts Rain-2.vistrello first. Remove goes by index, so the
  // row is checked before anything is deleted.
  ASSERT_EQ(model.scenes()[1].file, library.user / "Rain.vistrello");  // by name: Rain-2 first
  ASSERT_EQ(model.Remove(1), std::nullopt);
  EXPECT_FALSE(fs::exists(library.user / "Rain.vistrello"));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_TRUE(fs::exists(outside / "Rain.vistrello"));
  ASSERT_EQ(model.Remove(0), std::nullopt);  // Rain-2
  // With both copies gone nothing hides the installed scene any longer, so it is back in the list.
  ASSERT_EQ(model.scenes().size(), 1u);
  EXPECT_FALSE(model.scenes()[0].own);
  EXPECT_TRUE(model.Remove(0).has_value());
  EXPECT_TRUE(fs::exists(library.installed / "rain.vistrello"));
}

}  // namespace
}  // namespace vistrello

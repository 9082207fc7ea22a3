// The playlist without a device: command-line options, the settings, the library's
// folders and titles, the order of entries (in order, shuffled) and the skipping of
// files that cannot be read.
#include "host/playlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/user_settings.h"
#include "params/random.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;

// Gives a test a folder of its own and removes it with everything in it when the test ends. Keep
// one object per folder: a copy's destructor would delete the folder while the other still uses
// it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal. The unique name keeps tests that run at the same time apart.
    char name[] = "/tmp/vistrello-playlist-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
    // With an error code remove_all reports a failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }
  // The name may contain folders, which are created as needed. The stream is a temporary and is
  // closed at the end of its statement, so the file is complete when the path is returned.
  fs::path Write(const std::string& name, const std::string& text = "x") const {
    const fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
  }

 private:
  fs::path path_;
};

// One command line and what becomes of it. In a case with a problem, left and expected are not
// compared and can stay empty.
struct OptionCase {
  std::vector<std::string> args;
  std::vector<std::string> left;  // what the options leave, program first
  // Compared as the beginning of the message, so a case may give only its first words.
  std::string problem;            // empty: none
  PlaylistOptions expected;
};

// Options are accepted both as "--name value" and as "--name=value". Arguments that are not
// playlist options stay in their order for whoever reads the command line next.
TEST(PlaylistOptionsTest, TakesTheOptionsAndLeavesTheRest) {
  PlaylistOptions all;
  all.documents = {"a.vistrello", "dir"};
  all.kind = PlaylistKind::All;
  all.shuffle = true;
  all.cycleMinutes = 5;
  all.differentPerMonitor = true;
  all.seed = 42;
  PlaylistOptions chosen;
  chosen.kind = PlaylistKind::Chosen;
  // False and 0 are given explicitly on this command line; 0 is a valid cycle, meaning that the
  // scene never changes.
  chosen.shuffle = false;
  chosen.cycleMinutes = 0;
  // The cycle's limits are tried from both sides: -1 and 1441 lie just outside 0 to 1440, and the
  // 23-digit number fits no 64-bit integer, so it must be refused and not wrap round to something
  // valid.
  const std::vector<OptionCase> cases = {
      {{"vistrello", "--document", "a.vistrello", "/s", "--document=dir", "--playlist", "all",
        "--shuffle", "--cycle", "5", "--monitors", "different", "--seed=42"},
       {"vistrello", "/s"},
       "",
       all},
      {{"vistrello", "-root", "--playlist=chosen", "--no-shuffle", "--cycle=0"},
       {"vistrello", "-root"},
       "",
       chosen},
      {{"vistrello", "/s", "--document"}, {}, "--document needs a file", {}},
      {{"vistrello", "--playlist", "some"}, {}, "--playlist takes one, all or chosen", {}},
      {{"vistrello", "--cycle", "-1"}, {}, "--cycle takes minutes from 0 (never) to 1440", {}},
      {{"vistrello", "--cycle", "1441"}, {}, "--cycle takes minutes", {}},
      {{"vistrello", "--cycle", "99999999999999999999999"}, {}, "--cycle takes minutes", {}},
      {{"vistrello", "--monitors", "all"}, {}, "--monitors takes same or different", {}},
      {{"vistrello", "--seed", "x"}, {}, "--seed takes a number", {}},
      {{"vistrello", "--cycle"}, {}, "--cycle needs a value", {}},
  };
  for (const OptionCase& c : cases) {
    // The options are taken from an argv-like list of writable strings, so the constant case is
    // copied. storage must outlive args and keep its size, since args points into its strings.
    std::vector<std::string> storage = c.args;
    std::vector<char*> args;
    for (auto& arg : storage) args.push_back(arg.data());
    PlaylistOptions options;
    // args is both input and output: the options that were understood are removed from it.
    const std::optional<std::string> problem = TakePlaylistOptions(args, options);
    SCOPED_TRACE(c.args.back());
    if (!c.problem.empty()) {
      ASSERT_TRUE(problem.has_value());
      // rfind with position 0 matches only at the start of the message.
      EXPECT_EQ(problem->rfind(c.problem, 0), 0u) << *problem;
      continue;
    }
    ASSERT_FALSE(problem.has_value()) << *problem;
    std::vector<std::string> left(args.begin(), args.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(options.documents, c.expected.documents);
    EXPECT_EQ(options.kind, c.expected.kind);
    EXPECT_EQ(options.shuffle, c.expected.shuffle);
    EXPECT_EQ(options.cycleMinutes, c.expected.cycleMinutes);
    EXPECT_EQ(options.differentPerMonitor, c.expected.differentPerMonitor);
    EXPECT_EQ(options.seed, c.expected.seed);
  }
}

// A value survives writing and reading by another object, and a missing or impossible one gives
// the default.
TEST(PlaylistSettingsTest, RoundTripThroughTheSettingsFileAndDefaults) {
  TempFolder folder;
  UserSettings settings(folder.path() / "settings.ini");
  // Nothing has been written yet, so every value here is a default.
  const PlaylistSettings defaults = ReadPlaylistSettings(settings);
  EXPECT_EQ(defaults.kind, PlaylistKind::One);
  EXPECT_TRUE(defaults.scene.empty());
  EXPECT_FALSE(defaults.shuffle);
  EXPECT_EQ(defaults.cycleMinutes, 0u);
  EXPECT_FALSE(defaults.differentPerMonitor);

  // Every field gets a value other than its default; one that was not stored would come back as
  // the default and be noticed.
  PlaylistSettings written;
  written.kind = PlaylistKind::Chosen;
  written.scene = "/home/u/one.vistrello";
  // Two entries, one with a space in its path, so the stored list has to keep them apart by
  // something other than spaces.
  written.chosen = {"/a b/first.vistrello", "/c/second.scr"};
  written.shuffle = true;
  written.cycleMinutes = 10;
  written.differentPerMonitor = true;
  WritePlaylistSettings(settings, written);
  // A new object on the same file, while the first one still exists, so the values must already
  // have reached the file.
  UserSettings again(folder.path() / "settings.ini");
  const PlaylistSettings read = ReadPlaylistSettings(again);
  EXPECT_EQ(read.kind, PlaylistKind::Chosen);
  EXPECT_EQ(read.scene, written.scene);
  EXPECT_EQ(read.chosen, written.chosen);
  EXPECT_TRUE(read.shuffle);
  EXPECT_EQ(read.cycleMinutes, 10u);
  EXPECT_TRUE(read.differentPerMonitor);

  // Values out of range keep the defaults.
  again.WriteSetting(kPlaylistValue, 7);
  // One above the maximum, the smallest value that is too large.
  again.WriteSetting(kCycleMinutesValue, kMaxCycleMinutes + 1);
  const PlaylistSettings wrong = ReadPlaylistSettings(again);
  // The defaults come back, not the Chosen and 10 stored before, and the cycle is not cut down to
  // its maximum.
  EXPECT_EQ(wrong.kind, PlaylistKind::One);
  EXPECT_EQ(wrong.cycleMinutes, 0u);
}

// The library is the user's folder followed by the system's; a scene in an earlier folder hides
// one of the same name in a later folder.
TEST(SceneLibraryTest, UserScenesFirstAndHidingInstalledOnesOfTheSameName) {
  TempFolder folder;
  const fs::path user = folder.path() / "home" / ".local" / "share" / "vistrello" / "scenes";
  const fs::path system = folder.path() / "usr" / "share" / "vistrello" / "scenes";
  folder.Write("home/.local/share/vistrello/scenes/rain.vistrello");
  // The ending is recognised in capitals too, whereas notes.txt and the .title files must not turn
  // up as scenes.
  folder.Write("home/.local/share/vistrello/scenes/Old_Saver.SCR");
  folder.Write("home/.local/share/vistrello/scenes/mine.json");
  folder.Write("home/.local/share/vistrello/scenes/notes.txt");
  folder.Write("usr/share/vistrello/scenes/rain.vistrello");
  folder.Write("usr/share/vistrello/scenes/rain.title", "Rain on the window\nsecond line");
  folder.Write("usr/share/vistrello/scenes/lake.vistrello");
  // The line ends with CR LF, and the CR must not become part of the title.
  folder.Write("usr/share/vistrello/scenes/lake.title", "A quiet lake\r\n");
  // XDG_DATA_HOME is left unset, so the user's folder has to come from HOME as .local/share. The
  // relative entry in XDG_DATA_DIRS has to be ignored, as the XDG rules ask.
  const std::map<std::string, std::string> env = {
      {"HOME", (folder.path() / "home").string()},
      {"XDG_DATA_DIRS", (folder.path() / "usr" / "share").string() + ":relative/ignored"}};
  // Stands in for the process environment so that the machine's own variables have no influence.
  // Like the real getenv it returns null for an unset name; the pointers it returns point into
  // env.
  const GetEnvFunction getenv = [&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  const auto folders = SceneLibraryFolders(getenv);
  // At least two, since further folders may follow those named by the environment.
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders[0], user);
  EXPECT_EQ(folders[1], system);

  std::vector<std::string> files, titles;
  for (const SceneEntry& entry : SceneLibrary(getenv)) {
    // The machine running the test may have scenes installed elsewhere; only those of the two
    // folders made here are compared.
    if (entry.file.parent_path() != user && entry.file.parent_path() != system) continue;
    files.push_back(entry.file.lexically_relative(folder.path()).string());
    titles.push_back(entry.title);
  }
  // Within a folder the capital O comes before the small letters, as in byte order. The installed
  // rain is absent because the user's rain hides it.
  EXPECT_EQ(files, (std::vector<std::string>{"home/.local/share/vistrello/scenes/Old_Saver.SCR",
                                             "home/.local/share/vistrello/scenes/mine.json",
                                             "home/.local/share/vistrello/scenes/rain.vistrello",
                                             "usr/share/vistrello/scenes/lake.vistrello"}));
  // The user's rain has no title of its own; the installed lake has its sidecar's.
  EXPECT_EQ(titles, (std::vector<std::string>{"Old Saver", "Mine", "Rain", "A quiet lake"}));
  // Asked for directly, the hidden installed scene still has its own title, cut at the first line
  // break.
  EXPECT_EQ(SceneTitle(system / "rain.vistrello"), "Rain on the window");
  // A title file of one long line gives its first 200 bytes.
  folder.Write("usr/share/vistrello/scenes/long.title", std::string(100000, 'x'));
  EXPECT_EQ(SceneTitle(system / "long.vistrello"), std::string(200, 'x'));
}

// The command line decides over the settings, separately for the files and for the kind, and a
// folder stands for the scenes in it.
TEST(PlaylistFilesTest, CommandLineOverSettingsAndFoldersExpanded) {
  TempFolder folder;
  // Written before a.json but expected after it, so the folder's scenes have to be sorted by name.
  const fs::path b = folder.Write("dir/b.vistrello");
  const fs::path a = folder.Write("dir/a.json");
  folder.Write("dir/readme.md");
  const fs::path library = folder.Write("share/vistrello/scenes/lib.vistrello");
  // The user's data folder does not exist and must simply add nothing; the one library scene comes
  // from XDG_DATA_DIRS.
  const std::map<std::string, std::string> env = {
      {"XDG_DATA_HOME", (folder.path() / "nothing").string()},
      {"XDG_DATA_DIRS", (folder.path() / "share").string()}};
  const GetEnvFunction getenv = [&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  // Both the single scene and the chosen list are filled in, so each kind gives a different answer
  // and a mix-up shows.
  PlaylistSettings settings;
  settings.scene = "/set/one.vistrello";
  settings.chosen = {"/set/x.vistrello", "/set/y.scr"};

  struct Case {
    std::vector<std::string> documents;
    // Empty means that the command line names no kind. The kind in the settings then applies,
    // unless documents are given.
    std::optional<PlaylistKind> optionKind;
    PlaylistKind settingKind;
    std::vector<fs::path> expected;
  };
  // A folder given without a kind plays all its scenes even if the settings say One; with One on
  // the command line only the first, a.json, is left. A named file such as /z.scr is passed on as
  // it is, without being opened here.
  const std::vector<Case> cases = {
      {{}, std::nullopt, PlaylistKind::One, {"/set/one.vistrello"}},
      {{}, std::nullopt, PlaylistKind::Chosen, {"/set/x.vistrello", "/set/y.scr"}},
      {{}, PlaylistKind::One, PlaylistKind::Chosen, {"/set/one.vistrello"}},
      {{}, std::nullopt, PlaylistKind::All, {library}},
      {{(folder.path() / "dir").string()}, std::nullopt, PlaylistKind::One, {a, b}},
      {{(folder.path() / "dir").string()}, PlaylistKind::One, PlaylistKind::All, {a}},
      {{(folder.path() / "dir").string(), "/z.scr"},
       PlaylistKind::All,
       PlaylistKind::One,
       {a, b, "/z.scr"}},
      {{"/z.scr"}, std::nullopt, PlaylistKind::All, {"/z.scr"}},
  };
  for (const Case& c : cases) {
    PlaylistOptions options;
    options.documents = c.documents;
    options.kind = c.optionKind;
    settings.kind = c.settingKind;
    const auto files = PlaylistFiles(options, settings, getenv);
    std::vector<fs::path> relevant;
    // Scenes installed on the machine may join the library; they are left out of the comparison.
    for (const auto& file : files)
      if (file.parent_path() != "/usr/share/vistrello/scenes") relevant.push_back(file);
    EXPECT_EQ(relevant, c.expected);
  }
  // No scene set: the built-in one (no file).
  settings.kind = PlaylistKind::One;
  settings.scene.clear();
  // An empty list is no error here: the caller takes it to mean the built-in scene.
  EXPECT_TRUE(PlaylistFiles({}, settings, getenv).empty());
}

// Builds a playlist of files named scene0, scene1 and so on that need not exist, because the
// reader passed in makes up their contents. Names in failing throw as an unreadable file would.
ScenePlaylist MakePlaylist(std::size_t count, bool shuffle, std::uint64_t seed,
                           std::set<std::string> failing = {}) {
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) files.emplace_back("scene" + std::to_string(i));
  ScenePlaylist::Config config;
  config.shuffle = shuffle;
  config.seed = seed;
  // Not 0, so whether such a playlist cycles depends on its number of files.
  config.cycleSeconds = 60;
  // failing is captured by value, as the playlist keeps the reader after this function has
  // returned.
  return ScenePlaylist(files, config, [failing](const fs::path& path) {
    if (failing.count(path.string()) != 0)
      throw DocumentFileError(path.string() + ": cannot read: No such file or directory");
    DocumentFile file;
    file.path = path;
    file.document = {1, 2, 3};
    return file;
  });
}

TEST(ScenePlaylistTest, InOrderGoesRoundTheFiles) {
  const ScenePlaylist playlist = MakePlaylist(3, false, 0);
  std::vector<std::size_t> order;
  // Positions keep counting up while the entries repeat: of 3 files, position 5 is entry 2 and
  // position 6 is entry 0 again.
  for (std::uint64_t p = 0; p < 7; ++p) order.push_back(playlist.EntryAt(p));
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_TRUE(playlist.Cycles());
  // A single file has nothing to change to, so it does not cycle in spite of its 60 seconds.
  EXPECT_FALSE(MakePlaylist(1, false, 0).Cycles());
}

// The order has to follow from the playlist's seed alone, and shuffling must not draw from
// crt::rand, the generator the scenes use.
TEST(ScenePlaylistTest, ShuffledRoundsArePermutationsFromTheSeedAloneAndLeaveRandAlone) {
  constexpr std::size_t kCount = 8;
  crt::srand(1234);
  const int firstRand = crt::rand();
  // Seeded again so that the next draw would repeat firstRand. If the playlist took a number from
  // this generator, the last check of the test would see a later one.
  crt::srand(1234);
  const ScenePlaylist playlist = MakePlaylist(kCount, true, 99);
  const ScenePlaylist same = MakePlaylist(kCount, true, 99);
  const ScenePlaylist other = MakePlaylist(kCount, true, 100);
  std::vector<std::size_t> rounds[3], sameRounds, otherRounds;
  for (int round = 0; round < 3; ++round) {
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < kCount; ++i) {
      // Round 1 covers positions 8 to 15, and so on.
      const std::size_t entry = playlist.EntryAt(round * kCount + i);
      rounds[round].push_back(entry);
      seen.insert(entry);
      sameRounds.push_back(same.EntryAt(round * kCount + i));
      otherRounds.push_back(other.EntryAt(round * kCount + i));
    }
    // Eight draws with eight different entries mean that each file came up exactly once in the
    // round.
    EXPECT_EQ(seen.size(), kCount) << "round " << round << " is not a permutation";
  }
  std::vector<std::size_t> all;
  for (const auto& round : rounds) all.insert(all.end(), round.begin(), round.end());
  EXPECT_EQ(all, sameRounds);
  // The seeds are fixed, so this and the following inequalities cannot fail by chance from one run
  // to the next.
  EXPECT_NE(all, otherRounds);
  EXPECT_NE(rounds[0], rounds[1]);
  std::vector<std::size_t> identity(kCount);
  for (std::size_t i = 0; i < kCount; ++i) identity[i] = i;
  EXPECT_NE(rounds[0], identity);
  // The scenes' own sequence goes on as if no shuffle had happened.
  EXPECT_EQ(crt::rand(), firstRand);
}

// ReadFrom goes on from the given position to the first file that can be read and returns the
// position where it found it. A file that failed is remembered and reported once.
TEST(ScenePlaylistTest, FailingFilesAreSkippedReportedOnceAndAllFailingSaysWhy) {
  ScenePlaylist playlist = MakePlaylist(3, false, 0, {"scene0", "scene2"});
  std::vector<std::string> reports;
  playlist.SetReport([&reports](const std::string& line) { reports.push_back(line); });
  auto read = playlist.ReadFrom(0);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->position, 1u);
  EXPECT_EQ(read->file.path, "scene1");
  read = playlist.ReadFrom(2);
  ASSERT_TRUE(read.has_value());
  // Position 2 is scene2, which fails; position 3 is scene0, already known to fail; position 4 is
  // scene1.
  EXPECT_EQ(read->position, 4u);  // past scene2 and scene0 again, to scene1
  // One report each for scene0 and scene2, although scene0 was passed over twice.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0],
            "skipping a scene that cannot be played: scene0: cannot read: No such file or "
            "directory");
  EXPECT_TRUE(playlist.Failed(0));
  EXPECT_FALSE(playlist.Failed(1));

  ScenePlaylist none = MakePlaylist(2, true, 5, {"scene0", "scene1"});
  none.SetReport([](const std::string&) {});
  // With every file failing the search has to end with no result and not go round for ever.
  EXPECT_FALSE(none.ReadFrom(0).has_value());
  // The reasons are expected in the order of the file list, although this playlist is shuffled.
  EXPECT_EQ(none.Reasons(),
            "scene0: cannot read: No such file or directory\n"
            "scene1: cannot read: No such file or directory");
}

}  // namespace
}  // namespace vistrello

// The player's --wallpaper on a private Xvfb server, as the start at login runs it: it reads
// the wallpaper's settings (command-line options over them), only one runs per display, and
// the configuration dialog's wallpaper page starts it and, turned off, ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/dialog_models.h"
#include "host/playlist.h"
#include "host/user_settings.h"
#include "shell/wallpaper_autostart.h"
#include "tests/support/private_x_server.h"

// Starts real player processes on one X server shared by the suite and judges them from outside,
// by their output files, their exit statuses and the lock file. Each test gets a fresh folder for
// settings, lock and output, and Environment() points the player at it. Start() records its
// children in players_; a test reaps one with WaitFor() and then calls Forget(), so TearDown()
// kills just those left over. The wallpaper that the dialog page starts is in no such list and is
// followed through the lock and /proc instead.
extern char** environ;

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty string, which Gone() and the
// polling of output files rely on.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The condition is tested before the clock, so it runs at least once even with a patience of 0ms;
// WaitFor(pid, 0ms) is therefore a plain poll.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = 60s) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The exit status of `pid` once it ended within `patience`; nothing while it runs.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds patience = 30s) {
  std::optional<int> code;
  WaitUntil(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        // A death by signal is told apart from an exit as shells do it: SIGKILL (9) gives 137.
        // Success also reaps the child, so a second call for the same pid would wait out its
        // patience and return nothing.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      patience);
  return code;
}

// Whether process `pid` is gone (or a zombie nobody reaps: the wallpaper the page starts is
// not this process's child).
bool Gone(pid_t pid) {
  const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
  // The state letter stands two characters after the parenthesis that closes the process name. The
  // name may itself hold parentheses, hence the search from the end: in "42 (a) b) Z 1" the last
  // one leads to 'Z'. An empty text, from a /proc entry that no longer exists, counts as gone.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

class WallpaperPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const testing::PrivateXServer server = testing::StartPrivateXvfb(
        {"-screen", "0", "640x480x24", "-nolisten", "tcp", "-fp", "built-ins"}, 2min);
    // Stored before the assertion, so that TearDownTestSuite() can end the server even when the
    // start reported an error.
    server_ = server.pid;
    ASSERT_TRUE(server.error.empty()) << server.error;
    display_ = ":" + server.number;
  }
  static void TearDownTestSuite() {
    // The guard matters: kill() with -1 would signal every process this user may signal.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "wallpaper-player-XXXXXX").string();
    // mkdtemp writes the final name over the X's in `pattern`, so root_ can be taken from it only
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "run");
    // XDG_RUNTIME_DIR is meant to be accessible to its owner alone.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // This path lies under the XDG_CONFIG_HOME that Environment() hands out; the two must agree,
    // or the player would not see what a test stores.
    settings_ = std::make_unique<UserSettings>(root_ / "config" / "vistrello" / "settings.ini");
  }
  void TearDown() override {
    for (const pid_t pid : players_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Reaches a wallpaper started by the page, which players_ does not hold. It has to come before
    // the folder is removed, since the lock file lies in it.
    EndRunningWallpaper(Lock(), 5s);
    fs::remove_all(root_);
  }

  // Must match the name the player gives its lock, colon included: display ":7" gives
  // "vistrello-wallpaper-:7.lock".
  fs::path Lock() const { return root_ / "run" / ("vistrello-wallpaper-" + display_ + ".lock"); }

  // This is the child's whole environment; apart from ASAN_OPTIONS nothing is inherited, so the
  // user's own settings and display stay out of the test.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"DISPLAY=" + display_,
                                    "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                                    "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                    "HOME=" + root_.string(),
                                    "VISTRELLO_DEBUG_OPTIONS=1",
                                    "VISTRELLO_NO_SOUND=1",
                                    "PATH=/usr/bin:/bin"};
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended last, because the sanitizer lets a later option override an earlier one:
    // "verbosity=1" becomes "verbosity=1:detect_leaks=0".
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "detect_leaks=0");
    return env;
  }

  // `vistrello --wallpaper ARGS`, its output into `output`.
  pid_t Start(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<std::string> all = {VISTRELLO_PLAYER_PATH, "--wallpaper"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers go into the strings of `all`, and those below into `env`; neither vector may
    // change or go away before posix_spawn returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the order they are added, so stderr is duplicated from the file just
    // opened. Text is appended, so a test that reuses a file name has to remove the file first.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    players_.push_back(pid);
    return pid;
  }

  // Waits until the output holds `text` (or the player ended).
  bool WaitForOutput(pid_t pid, const fs::path& output, const std::string& text) {
    // An ended player stops the wait early and is reaped here, so a later WaitFor() gets no status
    // for it. The output is read once more afterwards because the text may have been written
    // between the last read and the end.
    return WaitUntil([&] {
             if (Read(output).find(text) != std::string::npos) return true;
             int status = 0;
             return waitpid(pid, &status, WNOHANG) == pid;
           }) &&
           Read(output).find(text) != std::string::npos;
  }

  // For a pid already reaped: the system may give its number to another process, which TearDown()
  // would then kill.
  void Forget(pid_t pid) { std::erase(players_, pid); }

  static inline pid_t server_ = -1;
  static inline std::string display_;
  fs::path root_;
  std::unique_ptr<UserSettings> settings_;
  std::vector<pid_t> players_;
};

TEST_F(WallpaperPlayer, ReadsTheWallpapersSettingsAndTheCommandLineWins) {
  // `store` fills the settings file before the start, `args` follow --wallpaper, and each of
  // `lines` must turn up somewhere in the output, in any order.
  struct Case {
    const char* what;
    std::function<void(UserSettings&)> store;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // The comma ending the first line closes the number, so "on battery 10," does not match 100.
  // Keep and Pause both expect 0 there; the second line tells them apart.
  const std::vector<Case> cases = {
      {"the defaults",
       [](UserSettings&) {},
       {},
       {"vistrello: max-fps 30, on battery 10,",
        "vistrello: wallpaper: on battery lower, sound off, catch up off, scenes saver"}},
      {"its own values, not the saver's",
       [](UserSettings& s) {
         // Values for the saver that must not show up: 12 and 0 are expected, not 50 and 40.
         s.SetMaxFramesPerSecond(50);
         s.SetOnBatteryMaxFramesPerSecond(40);
         WallpaperSettings w;
         w.maxFps = 12;
         w.onBattery = WallpaperBattery::Keep;
         w.sound = true;
         s.WriteWallpaperSettings(w);
       },
       {},
       {"vistrello: max-fps 12, on battery 0,",
        "vistrello: wallpaper: on battery keep, sound on, catch up off, scenes saver"}},
      {"paused on battery, its own scenes; --max-fps over the setting",
       [](UserSettings& s) {
         WallpaperSettings w;
         w.maxFps = 12;
         w.onBattery = WallpaperBattery::Pause;
         w.catchUp = true;
         w.ownScenes = true;
         s.WriteWallpaperSettings(w);
         PlaylistSettings own;
         // A scene that does not exist makes the player name it in its message, which shows that
         // the wallpaper's own playlist was read.
         own.scene = "/nonexistent/own.vistrello";
         WritePlaylistSettings(s, own, kWallpaperPlaylistPrefix);
       },
       {"--max-fps", "7"},
       {"vistrello: max-fps 7, on battery 0,",
        "vistrello: wallpaper: on battery pause, sound off, catch up on, scenes own",
        "cannot be played: /nonexistent/own.vistrello"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(settings_->store().file());
    UserSettings settings(settings_->store().file());
    c.store(settings);
    const fs::path output = root_ / "output.txt";
    fs::remove(output);
    const pid_t player = Start(c.args, output);
    ASSERT_GT(player, 0);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(WaitForOutput(player, output, line)) << Read(output);
    kill(player, SIGTERM);
    // Zero means the player handled SIGTERM and left in order; killed by the signal it would give
    // 128 + 15 = 143.
    EXPECT_EQ(WaitFor(player), 0) << Read(output);
    Forget(player);
  }
}

TEST_F(WallpaperPlayer, ASecondOneOnTheSameDisplaySaysSoAndEndsAndTheFirstEndsThroughTheLock) {
  const fs::path first = root_ / "first.txt", second = root_ / "second.txt";
  const pid_t one = Start({}, first);
  ASSERT_GT(one, 0);
  // The second player may start only once the first is up, or either of them could be the one that
  // finds the other.
  ASSERT_TRUE(WaitForOutput(one, first, "vistrello: frame rate:")) << Read(first);
  EXPECT_EQ(RunningWallpaper(Lock()), one);
  const pid_t two = Start({}, second);
  ASSERT_GT(two, 0);
  EXPECT_EQ(WaitFor(two), 0) << Read(second);
  Forget(two);
  EXPECT_NE(Read(second).find("vistrello: a live wallpaper already runs on this display (process " +
                              std::to_string(one) + ")"),
            std::string::npos)
      << Read(second);
  // The same words the first player was awaited by, so their absence shows the second never got
  // that far.
  EXPECT_EQ(Read(second).find("frame rate"), std::string::npos) << "the second one drew";
  EXPECT_FALSE(WaitFor(one, 0ms)) << "the first one ended: " << Read(first);
  // How the dialog ends it when the wallpaper is turned off.
  EXPECT_TRUE(EndRunningWallpaper(Lock(), 30s));
  EXPECT_EQ(WaitFor(one), 0) << Read(first);
  Forget(one);
}

TEST_F(WallpaperPlayer, TheWallpaperPageStartsItForNowAndTheNextLoginAndTurnedOffEndsIt) {
  // The page acts on the environment of the process: this one's, pointed at the test's folders.
  for (const std::string& line : Environment()) {
    // Split at the first '=', since a value can hold more: "ASAN_OPTIONS=detect_leaks=0" gives the
    // value "detect_leaks=0".
    const std::size_t equals = line.find('=');
    setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
  }
  const std::unique_ptr<WallpaperControl> control = SystemWallpaperControl(VISTRELLO_PLAYER_PATH);
  {
    WallpaperPageModel page(*settings_, *control);
    EXPECT_FALSE(page.on());
    page.SetOn(true);
    const WallpaperPageModel::Outcome outcome = page.Ok();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(outcome.problems.empty()) << outcome.problems.front();
    EXPECT_TRUE(outcome.started);
  }
  // Polled, as the new process needs time to take the lock after Ok() returns; 0 stands for no
  // wallpaper running.
  ASSERT_TRUE(WaitUntil([&] { return RunningWallpaper(Lock()) != 0; })) << "no wallpaper started";
  // Kept for the check at the end, when the lock no longer names the process.
  const pid_t running = RunningWallpaper(Lock());
  const fs::path config = root_ / "config";
  const std::string entry = Read(config / "autostart" / "vistrello-wallpaper.desktop");
  // The newline in the searched text rules out further arguments after --wallpaper.
  EXPECT_NE(entry.find("Exec=" VISTRELLO_PLAYER_PATH " --wallpaper\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::is_symlink(config / "systemd" / "user" / "graphical-session.target.wants" /
                             "vistrello-wallpaper.service"));
  {
    // A new model on the same settings, so that on() reflects what the first one left behind.
    WallpaperPageModel page(*settings_, *control);
    EXPECT_TRUE(page.on());
    page.SetOn(false);
    const WallpaperPageModel::Outcome outcome = page.Ok();
    EXPECT_TRUE(outcome.problems.empty()) << outcome.problems.front();
    EXPECT_TRUE(outcome.ended);
  }
  EXPECT_EQ(RunningWallpaper(Lock()), 0);
  EXPECT_TRUE(WaitUntil([&] { return Gone(running); })) << "the wallpaper still runs";
  EXPECT_FALSE(fs::exists(config / "autostart" / "vistrello-wallpaper.desktop"));
  EXPECT_FALSE(
      fs::exists(fs::symlink_status(config / "systemd" / "user" / "graphical-session.target.wants" /
                                    "vistrello-wallpaper.service")));
  // A new object on the same file checks what was stored, not what settings_ holds.
  EXPECT_FALSE(UserSettings(settings_->store().file()).ReadWallpaperSettings().atLogin);
}

}  // namespace
}  // namespace vistrello

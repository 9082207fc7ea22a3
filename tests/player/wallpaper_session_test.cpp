// The live wallpaper on a bare Xvfb (the root window, which nothing covers) holds its frames
// while the session is locked (the test as logind on a private bus) and while XScreenSaver's
// daemon blanks the screen, and draws again afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_session.h"
#include "tests/support/fake_upower.h"
#include "tests/support/private_x_server.h"
#include "tests/support/process_cpu.h"

// After GoogleTest, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Runs the real player binary in wallpaper mode against a private X server and two private message
// buses, and judges it from outside by its screen pixels, its printed lines and its processor
// time. The fixture brings up the server and, for one of its two parameters, a window manager;
// each test then adds its own cause for a hold and starts the player. Both tests follow one path:
// wait for the first picture, trigger the hold, wait for the line announcing it, measure idleness,
// lift the hold and wait for the line announcing drawing. Child process ids live in the fixture,
// so teardown can stop whatever was started.
extern char** environ;

namespace vistrello {
namespace {

using namespace std::chrono_literals;

using testing::FakeLogind;
using testing::PrivateSystemBus;

// Generous: a slow or busy machine makes the test slower, never red.
constexpr std::chrono::seconds kPatience{120};

// Starts a program with the environment changed by `env` ("NAME=value" sets, "NAME" alone
// removes); its output goes to `output` (none: /dev/null).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& output = "/dev/null") {
  std::vector<std::string> all;
  // An inherited entry is dropped when its name, the part before the equals sign, matches a name
  // in env. With DISPLAY=:7 in env, an inherited DISPLAY=:0 is left out here and the new entry is
  // added below, so the child never sees both.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& extra : env)
      replaced |= extra.substr(0, extra.find('=')) == entry.substr(0, entry.find('='));
    if (!replaced) all.push_back(entry);
  }
  for (const std::string& extra : env)
    if (extra.find('=') != std::string::npos) all.push_back(extra);
  // These arrays only borrow the characters of args and all, so both must stay unchanged until the
  // spawn call has returned.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Duplicated after descriptor 1 is opened, so error output lands in the same file as normal
  // output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // The p variant searches PATH for a bare name such as openbox. An error comes back as the return
  // value, and callers see it as -1.
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

// Blocks until the child ends and reaps it. A child ended by a signal gives 128 plus the signal
// number, as a shell does: SIGTERM, 15, gives 143.
int WaitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// WNOHANG makes waitpid return 0 while the child lives. The first call after its end reaps it,
// which uses up the exit status; later calls get an error and still answer false.
bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// A file that does not exist yet reads as empty text, so polling may begin before the child has
// written anything.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = kPatience) {
  // The steady clock keeps the limit independent of changes to the system time. The condition is
  // tested before the deadline, so it runs at least once even with a limit of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// On a bare X server (the root window) and under a window manager that follows EWMH (a
// desktop window per monitor): the holds of the session apply to both.
enum class Desktop { Bare, WindowManager };

class WallpaperSession : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(system_.address().empty()) << "dbus-daemon is not installed (scripts/setup.sh)";
    ASSERT_FALSE(session_.address().empty());
    const bool managed = GetParam() == Desktop::WindowManager;
    server_ = testing::StartPrivateXvfb(
        {"-screen", "0", managed ? "640x480x24" : "320x240x24", "-nolisten", "tcp"}, kPatience);
    ASSERT_TRUE(server_.error.empty()) << server_.error;
    display_ = ":" + server_.number;
    x_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(x_, nullptr);
    if (managed) {
      manager_ = Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + display_});
      // Skipping leaves SetUp at once and the test body does not run, but TearDown still does.
      if (manager_ <= 0) GTEST_SKIP() << "openbox cannot be started (scripts/setup.sh installs it)";
      const Atom check = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
      // A window manager that follows EWMH sets this property on the root window once it is in
      // charge. The wait also ends if the process dies, so a failed start does not use up the full
      // patience; the assertion after it tells the two outcomes apart.
      ASSERT_TRUE(WaitUntil([&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x_, DefaultRootWindow(x_), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        if (data != nullptr) XFree(data);
        return count == 1 || !Running(manager_);
      }));
      ASSERT_TRUE(Running(manager_)) << "openbox did not start";
    }
    // The process id in the name keeps test programs running at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("vistrello-wallpaper-session-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    output_ = dir_ / "player.txt";
  }

  void TearDown() override {
    // Clients go first, then this test's own connection, then the server: XCloseDisplay still
    // talks to the server, and Xlib's default handler ends the whole process when the connection
    // is lost. An id of -1 marks a process that was never started.
    for (const pid_t pid : {player_, daemon_, manager_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    if (x_ != nullptr) XCloseDisplay(x_);
    if (server_.pid > 0) {
      kill(server_.pid, SIGTERM);
      waitpid(server_.pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> Environment() const {
    // Options already set are kept and detect_leaks=0 is put last, where it overrides an earlier
    // setting: "a=1" becomes "a=1:detect_leaks=0". WAYLAND_DISPLAY has no equals sign, so Spawn
    // removes it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"DISPLAY=" + display_,
            "WAYLAND_DISPLAY",
            "HOME=" + dir_.string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address(),
            "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
            std::string("XDG_SESSION_ID=") + FakeLogind::kSessionId,
            "VISTRELLO_DEBUG_OPTIONS=1",
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "detect_leaks=0"};
  }

  // Starts the wallpaper and waits until the root window shows something.
  void StartWallpaper() {
    player_ = Spawn({VISTRELLO_PLAYER_PATH, "--wallpaper"}, Environment(), output_.string());
    ASSERT_GT(player_, 0);
    ASSERT_TRUE(WaitUntil([&] {
      // The middle of the screen (the root window shows what is on it).
      XImage* image = XGetImage(x_, DefaultRootWindow(x_), DisplayWidth(x_, 0) / 2,
                                DisplayHeight(x_, 0) / 2, 1, 1, AllPlanes, ZPixmap);
      // The mask drops the bits above the 24 colour bits, so black counts as unlit whatever they
      // hold.
      const bool lit = image != nullptr && (XGetPixel(image, 0, 0) & 0xFFFFFF) != 0;
      if (image != nullptr) XDestroyImage(image);
      return lit || !Running(player_);
    }));
    ASSERT_TRUE(Running(player_)) << ReadFile(output_);
  }

  // Waits until the player has said `what` `count` times.
  bool Said(const std::string& what, std::size_t count) {
    // Rereads the whole output on every poll and counts from the player's start, so a second hold
    // would have to be awaited with a count of 2.
    return WaitUntil([&] { return Count(ReadFile(output_), what) >= count; });
  }

  // While held: next to no processor time over a second.
  void ExpectIdle() {
    const double before = vistrello::testing::ProcessCpuSeconds(player_);
    const auto start = std::chrono::steady_clock::now();
    // The condition is only a timer. The sleep can overshoot, so the rate is divided by the time
    // really elapsed: 0.04 s of work over 1.05 s is about 0.038 and passes, 0.06 s is about 0.057
    // and fails.
    WaitUntil([&] { return std::chrono::steady_clock::now() - start >= 1s; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT((vistrello::testing::ProcessCpuSeconds(player_) - before) / seconds, 0.05)
        << "held, it still works";
  }

  // Runs in the player's environment, so the command reaches the same private display, and returns
  // its exit code.
  int Command(const std::vector<std::string>& args) {
    return WaitForExit(Spawn(args, Environment()));
  }

  // Members are destroyed only after TearDown, so both buses outlive the processes that TearDown
  // stops.
  PrivateSystemBus system_{false};
  PrivateSystemBus session_{false};
  testing::PrivateXServer server_;
  std::string display_;
  Display* x_ = nullptr;
  std::filesystem::path dir_, output_;
  pid_t player_ = -1;
  pid_t daemon_ = -1;
  pid_t manager_ = -1;
};

INSTANTIATE_TEST_SUITE_P(Desktops, WallpaperSession,
                         ::testing::Values(Desktop::Bare, Desktop::WindowManager),
                         [](const ::testing::TestParamInfo<Desktop>& param) {
                           return param.param == Desktop::Bare ? "BareServer" : "WindowManager";
                         });

TEST_P(WallpaperSession, HoldsItsFramesWhileTheSessionIsLocked) {
  FakeLogind logind(system_.address(), false, FakeLogind::Findable::ById);
  ASSERT_TRUE(logind.connected());
  StartWallpaper();
  // Shows that an unlocked session causes no hold by itself, so the line awaited next can be put
  // down to the lock.
  EXPECT_EQ(Count(ReadFile(output_), "vistrello: held after"), 0u) << ReadFile(output_);
  logind.SetLocked(true);
  ASSERT_TRUE(Said("vistrello: held after", 1)) << "locking did not hold: " << ReadFile(output_);
  ExpectIdle();
  // Checked after the idle second, so a player that resumed by itself while still locked fails
  // here.
  EXPECT_EQ(Count(ReadFile(output_), "vistrello: drawing again after"), 0u);
  logind.SetLocked(false);
  EXPECT_TRUE(Said("vistrello: drawing again after", 1))
      << "unlocking did not resume: " << ReadFile(output_);
  EXPECT_TRUE(Running(player_));
}

TEST_P(WallpaperSession, HoldsItsFramesWhileXScreenSaversDaemonBlanksTheScreen) {
  daemon_ = Spawn({"xscreensaver", "-no-splash"}, Environment());
  if (daemon_ <= 0) GTEST_SKIP() << "xscreensaver is not installed (scripts/setup.sh)";
  // The daemon needs time after its start, so the query is repeated until it exits with 0;
  // activating earlier could find nobody listening. No fake logind is created in this test, so the
  // hold has to come from the blanking.
  if (!WaitUntil([&] { return Command({"xscreensaver-command", "-version"}) == 0; }))
    GTEST_SKIP() << "the XScreenSaver daemon did not start";
  StartWallpaper();
  ASSERT_EQ(Command({"xscreensaver-command", "-activate"}), 0);
  ASSERT_TRUE(Said("vistrello: held after", 1)) << "blanking did not hold: " << ReadFile(output_);
  ExpectIdle();
  ASSERT_EQ(Command({"xscreensaver-command", "-deactivate"}), 0);
  EXPECT_TRUE(Said("vistrello: drawing again after", 1))
      << "unblanking did not resume: " << ReadFile(output_);
}

}  // namespace
}  // namespace vistrello

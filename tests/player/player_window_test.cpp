// The player in real windows: a private Xvfb server, the player started as a
// user's screen-saver daemon would start it, and the pixels it puts on the
// screen read back through X11.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) would break the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_upower.h"
#include "tests/support/private_x_server.h"
#include "tests/support/process_cpu.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// How long a test waits for what it expects before it gives up: generous, so that a slow or
// busy machine (a sanitized build, a full CI run) makes a test slower, never red. Every wait
// polls for its condition and ends as soon as it holds.
constexpr std::chrono::seconds kPatience{120};

// Starts a program. `extraEnv` entries "NAME=value" replace or add a variable, "NAME" alone
// removes it. Standard output and error go to `output` when it is given.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& output = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& extra : extraEnv) replaced |= extra.substr(0, extra.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& extra : extraEnv)
    if (extra.find('=') != std::string::npos) env.push_back(extra);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls `condition` until it holds (true) or `limit` has passed (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The exit status once the process ends within `limit` (looked at at least once), else
// nothing. The status of a process that ended is kept: asking again gives it again.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit = kPatience) {
  static std::map<pid_t, int> ended;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const auto it = ended.find(pid); it != ended.end()) return it->second;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void Stop(pid_t pid) {
  if (pid <= 0 || WaitFor(pid, 0ms)) return;
  kill(pid, SIGKILL);
  WaitFor(pid);
}

// Ends a process it was given when it goes out of scope (a failed assertion leaves the test
// early): a server or daemon left running would hold CTest's output open.
struct Reaper {
  pid_t pid = -1;
  ~Reaper() { End(); }
  // Ends it now (and there is nothing left to do when it goes out of scope).
  void End() {
    if (pid <= 0 || WaitFor(pid, 0ms)) return;
    kill(pid, SIGTERM);
    if (!WaitFor(pid, 10s)) Stop(pid);
  }
};

// Share of the pixels of `window` (or its area in the root window) that are
// not black, and the mean blue minus the mean red of those pixels.
struct Look {
  double lit = 0;
  double blueOverRed = 0;
  double green = 0;  // the share of samples clearly green (falling code)
};

Look LookAt(Display* display, Window window, int width, int height, int top = 0) {
  XImage* image = XGetImage(display, window, 0, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  long lit = 0, green = 0;
  double blue = 0, red = 0;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      const unsigned long p = XGetPixel(image, x, y);
      const double r = static_cast<double>((p >> 16) & 0xFF), b = static_cast<double>(p & 0xFF);
      const double g = static_cast<double>((p >> 8) & 0xFF);
      if (g > r + 40 && g > b + 40) ++green;
      if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 30) {
        ++lit;
        blue += b;
        red += r;
      }
    }
  }
  XDestroyImage(image);
  const double samples = static_cast<double>((width / 2) * (height / 2));
  return {static_cast<double>(lit) / samples, lit ? (blue - red) / static_cast<double>(lit) : 0,
          static_cast<double>(green) / samples};
}

// In a sanitized build the player's exit would report what the X11, D-Bus and driver
// libraries keep until the end (unloaded by then, so the suppressions cannot name them); our
// own code's leaks are checked by the other tests.
std::string LeakCheckOff() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
         "detect_leaks=0";
}

// A program run as another user (XScreenSaver will not start programs as root, which CI
// is): like Spawn, with the user and group changed in the child.
pid_t SpawnAs(uid_t uid, gid_t gid, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& output) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  if (getuid() != uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
    _exit(126);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

// The processes running the program at `path`.
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && std::filesystem::equivalent(exe, path, error))
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// An installed file the environment names instead of the build's: CI runs the XScreenSaver
// test again on the installed package (VISTRELLO_TEST_PLAYER=/usr/bin/vistrello,
// VISTRELLO_TEST_XSCREENSAVER_SETUP=/usr/bin/vistrello-xscreensaver-setup).
std::string InstalledOr(const char* variable, const std::string& built) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : built;
}

class PlayerWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Xvfb on a display of its own, so tests running side by side never share
    // one (StartPrivateXvfb). Its fonts are only the
    // built-in ones, whatever font packages the machine has: with core fonts
    // SDL shows an error as a window of its own that waits for a click, and
    // the tests of the player's errors would wait on it.
    const vistrello::testing::PrivateXServer server = vistrello::testing::StartPrivateXvfb(
        {"-screen", "0", "800x600x24", "-nolisten", "tcp", "-fp", "built-ins"}, kPatience);
    server_ = server.pid;
    ASSERT_TRUE(server.error.empty()) << server.error;
    displayName_ = ":" + server.number;
    // A window of the player's that is gone by the time a request names it is an error the
    // test's own checks report; Xlib's default handler would end the test process and leave
    // the player and the server holding CTest's output open.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(displayName_.c_str());
    ASSERT_NE(display_, nullptr) << "Xvfb did not start on " << displayName_;
    config_ = std::filesystem::temp_directory_path() /
              ("vistrello-window-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(config_);
    output_ = config_ / "player-output.txt";
  }

  void TearDown() override {
    Stop(player_);
    if (display_ != nullptr) XCloseDisplay(display_);
    Stop(server_);
    std::filesystem::remove_all(config_);
  }

  // Starts the player on the private display; `extraEnv` as for Spawn. Its output goes to
  // output_.
  pid_t StartPlayer(const std::vector<std::string>& switches,
                    const std::vector<std::string>& extraEnv = {},
                    const std::string& program = VISTRELLO_PLAYER_PATH) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<std::string> env = {"DISPLAY=" + displayName_,
                                    "XDG_CONFIG_HOME=" + config_.string(), LeakCheckOff()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    player_ = Spawn(args, env, output_.string());
    return player_;
  }

  // The player's top-level windows (those it mapped) on the root window.
  std::vector<Window> MappedTopLevels() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
          out.push_back(children[i]);
      }
      XFree(children);
    }
    return out;
  }

  // Waits for the player's windows to appear (or for it to end).
  std::vector<Window> WaitForTopLevels() {
    std::vector<Window> windows;
    WaitUntil([&] {
      windows = MappedTopLevels();
      return !windows.empty() || WaitFor(player_, 0ms).has_value();
    });
    return windows;
  }

  // Waits until the area of `window` shows the underwater scene (mostly lit, blue), or the
  // player ended; what it saw last.
  Look WaitForScene(Window window, int width, int height) {
    Look look;
    WaitUntil([&] {
      look = LookAt(display_, window, width, height);
      return (look.lit > 0.9 && look.blueOverRed > 30) || WaitFor(player_, 0ms).has_value();
    });
    return look;
  }

  // XScreenSaver's own daemon, as a user runs it, with the player as its only program, its
  // program line given `extraArgs`: `whileRunning` looks at the player while the daemon
  // shows it (`hacks`: the player processes the daemon started), then the daemon
  // deactivates and the player must end. `prepare` puts files into the test folder before
  // it is handed to the daemon's user.
  void RunUnderXScreenSaver(const std::string& extraArgs,
                            const std::function<void(const std::vector<pid_t>&)>& whileRunning,
                            const std::function<void()>& prepare = {}) {
    const std::string player = InstalledOr("VISTRELLO_TEST_PLAYER", VISTRELLO_PLAYER_PATH);
    const std::string setupScript =
        InstalledOr("VISTRELLO_TEST_XSCREENSAVER_SETUP",
                    VISTRELLO_SOURCE_DIR "/player/desktop/vistrello-xscreensaver-setup");
    // As root, the daemon runs as "nobody"; its home and the player must be theirs to use.
    const bool root = getuid() == 0;
    const uid_t uid = root ? 65534 : getuid();
    const gid_t gid = root ? 65534 : getgid();
    const std::filesystem::path home = config_ / "home";
    std::filesystem::create_directories(home / "config");
    if (prepare) prepare();
    {
      std::ofstream init(home / ".xscreensaver");
      init << "timeout: 1:00:00\ncycle: 0\nlock: False\nmode: one\nselected: 0\n"
              "splash: False\nfade: False\nunfade: False\ndpmsEnabled: False\n";
    }
    for (const auto& p : std::filesystem::recursive_directory_iterator(config_))
      if (chown(p.path().c_str(), uid, gid) != 0) break;
    if (chown(config_.c_str(), uid, gid) != 0)
      GTEST_SKIP() << "the test folder cannot be handed to the daemon's user";
    // A checkout inside a folder only root may enter cannot serve another user.
    const pid_t reach =
        SpawnAs(uid, gid, {"sh", "-c", "test -x \"$0\" && test -r \"$1\"", player, setupScript},
                {"PATH=/usr/bin:/bin"}, (config_ / "reach.log").string());
    if (WaitFor(reach) != 0) GTEST_SKIP() << "the daemon's user cannot run " << player;
    // The player is found on PATH, as an installed one is.
    const std::string bin = std::filesystem::path(player).parent_path().string();
    const std::vector<std::string> env = {"DISPLAY=" + displayName_, "HOME=" + home.string(),
                                          "XDG_CONFIG_HOME=" + (home / "config").string(),
                                          "PATH=" + bin + ":/usr/bin:/bin", LeakCheckOff()};
    const std::string log = (config_ / "xscreensaver.log").string();
    // The installed set-up script puts the player on the daemon's list.
    const pid_t setup = SpawnAs(uid, gid, {"sh", setupScript}, env, log);
    ASSERT_EQ(WaitFor(setup), 0) << ReadFile(log);
    // The only program: the list is the one the script made, without the defaults' programs.
    {
      std::ifstream in(home / ".xscreensaver");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::size_t at = text.find("vistrello -root");
      ASSERT_NE(at, std::string::npos) << text;
      // The choices made in xscreensaver-settings, as it writes them into the line.
      if (!extraArgs.empty()) {
        text.insert(at + std::string("vistrello -root").size(), extraArgs);
        in.close();
        std::ofstream(home / ".xscreensaver") << text;
      }
    }
    // Players that run already (other tests' or a user's) are not the daemon's.
    const std::vector<pid_t> before = ProcessesOf(player);
    // Nor are players on other displays (another daemon test running at the same time).
    const auto onThisDisplay = [this](pid_t pid) {
      std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
      std::replace(environment.begin(), environment.end(), '\0', '\n');
      // The daemon names the screen too: ":N.0".
      environment = "\n" + environment;
      const std::string name = "\nDISPLAY=" + displayName_;
      const std::size_t at = environment.find(name);
      if (at == std::string::npos || at + name.size() >= environment.size()) return false;
      const char next = environment[at + name.size()];
      return next == '\n' || next == '.';
    };
    const auto hacksNow = [&] {
      std::vector<pid_t> out;
      for (pid_t pid : ProcessesOf(player))
        if (std::find(before.begin(), before.end(), pid) == before.end() && onThisDisplay(pid))
          out.push_back(pid);
      return out;
    };
    const pid_t daemon = SpawnAs(uid, gid, {"xscreensaver", "-no-splash", "-verbose"}, env, log);
    ASSERT_GT(daemon, 0);
    const Reaper daemonReaper{daemon};
    const auto command = [&](const char* what) {
      const pid_t pid = SpawnAs(uid, gid, {"xscreensaver-command", what}, env, log);
      return WaitFor(pid) == 0;
    };
    // The command answers once the daemon is up.
    EXPECT_TRUE(WaitUntil([&] { return WaitFor(daemon, 0ms) || command("-activate"); }))
        << ReadFile(log);
    ASSERT_FALSE(WaitFor(daemon, 0ms)) << "xscreensaver ended: " << ReadFile(log);

    std::vector<pid_t> hacks;
    const bool running = WaitUntil([&] {
      hacks = hacksNow();
      return !hacks.empty();
    });
    EXPECT_TRUE(running) << "the daemon never started the player: " << ReadFile(log);
    if (running) {
      whileRunning(hacks);
      EXPECT_TRUE(command("-deactivate"));
      EXPECT_TRUE(WaitUntil([&] { return hacksNow().empty(); }))
          << "the player outlives the daemon's window: " << ReadFile(log);
    }
  }

  std::string displayName_;
  pid_t server_ = -1;
  pid_t player_ = -1;
  Display* display_ = nullptr;
  std::filesystem::path config_;
  std::filesystem::path output_;
};

TEST_F(PlayerWindows, PreviewDrawsTheSceneInsideTheGivenWindowAndEndsWithIt) {
  const Window host =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 320, 200, 0, 0, 0);
  XMapWindow(display_, host);
  XSync(display_, False);
  ASSERT_GT(StartPlayer({"/p", std::to_string(host)}), 0);
  const Look look = WaitForScene(host, 320, 200);
  ASSERT_FALSE(WaitFor(player_, 0ms)) << "the preview ended by itself: " << ReadFile(output_);
  EXPECT_GT(look.lit, 0.9) << "the preview window stays black";
  EXPECT_GT(look.blueOverRed, 30) << "the underwater scene is blue";

  // A daemon makes its window bigger: the preview follows and fills it.
  XResizeWindow(display_, host, 480, 300);
  XSync(display_, False);
  const Look resized = WaitForScene(host, 480, 300);
  EXPECT_GT(resized.lit, 0.9) << "the preview keeps its first size";

  XDestroyWindow(display_, host);
  XSync(display_, False);
  EXPECT_EQ(WaitFor(player_), 0) << "the preview outlives its window";
}

TEST_F(PlayerWindows, PreviewOfAWindowThatIsGoneEndsInOrder) {
  // Xlib's default error handler would end the player with BadWindow; the daemon that named
  // the window learns of the failure from the status.
  ASSERT_GT(StartPlayer({"/p", "99999999"}), 0);
  EXPECT_EQ(WaitFor(player_), 1);
  EXPECT_NE(ReadFile(output_).find("does not exist"), std::string::npos) << ReadFile(output_);
}

// A copy of the player whose bundled document does not check out (its checksum is wrong).
std::filesystem::path DamagedBundlePlayer(const std::filesystem::path& folder) {
  const std::filesystem::path copy = folder / "vistrello-with-a-damaged-bundle-of-a-long-name";
  std::filesystem::copy_file(VISTRELLO_PLAYER_PATH, copy,
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream out(copy, std::ios::binary | std::ios::app);
  const std::string document = "not the document the trailer describes";
  out << document;
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(document.size(), 8);
  put(0x12345678, 4);  // the checksum
  put(1, 4);           // the trailer version
  out << "VSTRLDOC";
  out.close();
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  return copy;
}

// The time from a signal to the end of the process, and its exit status; nothing when it
// does not end within `limit`.
std::optional<std::pair<std::chrono::milliseconds, int>> TimeToEnd(
    pid_t pid, int signal, std::chrono::milliseconds limit = kPatience) {
  const auto start = std::chrono::steady_clock::now();
  kill(pid, signal);
  while (true) {
    if (const std::optional<int> status = WaitFor(pid, 0ms)) {
      const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      return std::pair{taken, *status};
    }
    if (std::chrono::steady_clock::now() - start > limit) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

// Daemons end their savers with SIGTERM and wait: every mode ends within 200 ms of it (or of
// SIGINT). The bound asserted is generous, for a loaded machine; the time taken is printed.
TEST_F(PlayerWindows, EveryModeEndsPromptlyOnSigtermOrSigint) {
  const Window host =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 800, 600, 0, 0, 0);
  XMapWindow(display_, host);
  XSync(display_, False);
  const std::string id = std::to_string(host);
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::vector<std::string> env;
    int signal;
    Window drawnIn;  // 0: the player's own window
  };
  const Window root = DefaultRootWindow(display_);
  for (const Case& c :
       {Case{"full screen", {"/s"}, {}, SIGTERM, root},
        Case{"full screen, SIGINT", {"/s"}, {}, SIGINT, root},
        Case{"test window", {"/t"}, {}, SIGTERM, 0}, Case{"preview", {"/p", id}, {}, SIGTERM, host},
        Case{"-window-id", {"-window-id", id}, {}, SIGTERM, host},
        Case{"-root", {"-root"}, {"XSCREENSAVER_WINDOW=" + id}, SIGTERM, host}}) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(StartPlayer(c.switches, c.env), 0);
    Window drawnIn = c.drawnIn;
    if (drawnIn == 0) {
      std::vector<Window> windows;
      WaitUntil([&] {
        windows = MappedTopLevels();
        std::erase(windows, host);
        return !windows.empty() || WaitFor(player_, 0ms).has_value();
      });
      ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
      drawnIn = windows[0];
    }
    const Look look = WaitForScene(drawnIn, 600, 400);
    ASSERT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
    EXPECT_GT(look.blueOverRed, 30);
    const auto ended = TimeToEnd(player_, c.signal);
    ASSERT_TRUE(ended) << "the player outlives the signal";
    std::printf("%s: ended %lld ms after the signal\n", c.name,
                static_cast<long long>(ended->first.count()));
    EXPECT_LT(ended->first, 1000ms);
    EXPECT_EQ(ended->second, 0) << ReadFile(output_);
    // The next case draws on a black window again.
    XClearWindow(display_, host);
    XSync(display_, False);
  }
}

// A start-up failure of a player the user started shows a box that fits the screen and goes
// on a signal as the saver does, with no helper process left behind.
TEST_F(PlayerWindows, StartUpFailureBoxFitsTheScreenAndEndsOnSigterm) {
  const std::filesystem::path damaged = DamagedBundlePlayer(config_);
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::string program;
    const char* says;
  };
  for (const Case& c : {Case{"damaged bundle", {"/t"}, damaged.string(), "bad checksum"},
                        Case{"missing --document",
                             {"--document", (config_ / "absent.dds").string(), "/s"},
                             VISTRELLO_PLAYER_PATH,
                             "absent.dds: cannot read"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(StartPlayer(c.switches, {}, c.program), 0);
    const std::vector<Window> windows = WaitForTopLevels();
    ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display_, windows[0], &a));
    EXPECT_LE(a.width, 800) << "the box is wider than the screen";
    EXPECT_LE(a.height, 600);
    // The box is mapped before its first paint: wait for the paint.
    EXPECT_TRUE(WaitUntil([&] {
      return LookAt(display_, windows[0], a.width, a.height).lit > 0.5;
    })) << "the box is empty";
    EXPECT_NE(ReadFile(output_).find(c.says), std::string::npos) << ReadFile(output_);
    const std::string children = ReadFile("/proc/" + std::to_string(player_) + "/task/" +
                                          std::to_string(player_) + "/children");
    EXPECT_EQ(children, "") << "a helper process shows the box";
    const auto ended = TimeToEnd(player_, SIGTERM);
    ASSERT_TRUE(ended) << "the box outlives the signal";
    std::printf("%s: the box ended %lld ms after the signal\n", c.name,
                static_cast<long long>(ended->first.count()));
    EXPECT_LT(ended->first, 1000ms);
    EXPECT_EQ(ended->second, 1);
    EXPECT_TRUE(WaitUntil([&] { return MappedTopLevels().empty(); }));
  }
}

// With a daemon's window (-root, -window-id, /p) a start-up failure goes to standard error and
// the status, and nothing shows over the daemon's screen.
TEST_F(PlayerWindows, DaemonModesReportStartUpFailuresOnStandardErrorOnly) {
  const Window host =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 200, 0, 0, 0);
  XMapWindow(display_, host);
  XSync(display_, False);
  const std::string id = std::to_string(host);
  const std::filesystem::path damaged = DamagedBundlePlayer(config_);
  const std::filesystem::path badJson = config_ / "bad.json";
  std::ofstream(badJson) << "{\"root\": {\"slides\": [{\"class\": \"DS_SlideContainer\", "
                            "\"showTme\": 5}]}}";
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::vector<std::string> env;
    std::string program;
    const char* says;
  };
  const std::string player = VISTRELLO_PLAYER_PATH;
  for (const Case& c : {
           Case{"gone window", {"-window-id", "99999999"}, {}, player, "does not exist"},
           Case{"gone -root window",
                {"-root"},
                {"XSCREENSAVER_WINDOW=99999999"},
                player,
                "does not exist"},
           Case{"/p without an id", {"/p"}, {"XSCREENSAVER_WINDOW"}, player, "/p needs the id"},
           Case{"missing --document",
                {"--document", (config_ / "absent.dds").string(), "-window-id", id},
                {},
                player,
                "absent.dds: cannot read"},
           Case{"JSON that does not build",
                {"--document", badJson.string(), "/p", id},
                {},
                player,
                "showTme: unknown field"},
           Case{"damaged bundle",
                {"-root"},
                {"XSCREENSAVER_WINDOW=" + id},
                damaged.string(),
                "bad checksum"},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(StartPlayer(c.switches, c.env, c.program), 0);
    bool popped = false;
    WaitUntil([&] {
      for (Window w : MappedTopLevels()) popped |= w != host;
      return popped || WaitFor(player_, 0ms).has_value();
    });
    EXPECT_FALSE(popped) << "a window popped up: " << ReadFile(output_);
    const std::optional<int> status = WaitFor(player_, popped ? 0ms : kPatience);
    EXPECT_EQ(status, 1) << ReadFile(output_);
    EXPECT_NE(ReadFile(output_).find(c.says), std::string::npos) << ReadFile(output_);
    Stop(player_);
  }
}

// A document that cannot be read says why, with the file and the offset as `inspect` gives
// them; the libraries' noise about a missing sound device does not come before it.
TEST_F(PlayerWindows, ADocumentThatCannotBeReadSaysWhy) {
  // A document cut short after its header and the slide show's tag: the reader names the
  // field it could not read and where.
  const std::filesystem::path broken = config_ / "broken.dds";
  {
    std::ofstream out(broken, std::ios::binary);
    const auto text = [&](std::u16string_view s) {
      out << '\xFF' << '\xFE' << '\xFF' << static_cast<char>(s.size());
      for (char16_t c : s) out << static_cast<char>(c & 0xFF) << static_cast<char>(c >> 8);
    };
    text(u"QLX v 4.0.0");
    text(u"DS_SlideShow_Light");
    out.write("\x01\0\0\0\x01\0", 6);  // version 1, then two bytes of a four-byte count
  }
  // ALSA without its configuration has no device at all: the player's own notice says so.
  const std::filesystem::path alsa = config_ / "no-devices.conf";
  std::ofstream(alsa) << "\n";
  ASSERT_GT(StartPlayer({"--document", broken.string(), "/t"},
                        {"ALSA_CONFIG_PATH=" + alsa.string(), "ALSOFT_LOGLEVEL"}),
            0);
  const std::string expected =
      "vistrello: Could not load required media. " + broken.string() +
      ": truncated document: field 'slides' of DS_SlideShow_Light at offset 70";
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(output_).find(expected) != std::string::npos ||
           WaitFor(player_, 0ms).has_value();
  })) << ReadFile(output_);
  ASSERT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
  EXPECT_NE(ReadFile(output_).find(expected), std::string::npos) << ReadFile(output_);
  // Only the player's own lines.
  std::istringstream lines(ReadFile(output_));
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.rfind("vistrello: ", 0), 0u) << line;
  const std::vector<Window> windows = MappedTopLevels();
  ASSERT_EQ(windows.size(), 1u);
  const auto ended = TimeToEnd(player_, SIGTERM);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->second, 0);
}

TEST_F(PlayerWindows, ASceneJsonDocumentIsBuiltAndPlayed) {
  ASSERT_GT(StartPlayer({"--document", VISTRELLO_SOURCE_DIR "/assets/scenes/tutorial.json", "/t"}),
            0);
  const std::vector<Window> windows = WaitForTopLevels();
  ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
  const Look look = WaitForScene(windows[0], 600, 400);
  EXPECT_GT(look.lit, 0.9) << ReadFile(output_);
  EXPECT_GT(look.blueOverRed, 30);
}

TEST_F(PlayerWindows, TestWindowShowsTheSceneUntilItIsClosed) {
  ASSERT_GT(StartPlayer({"/t"}), 0);
  const std::vector<Window> windows = WaitForTopLevels();
  ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display_, windows[0], &a));
  EXPECT_EQ(a.width, 600);
  EXPECT_EQ(a.height, 400);
  const Look look = WaitForScene(windows[0], a.width, a.height);
  EXPECT_GT(look.lit, 0.9);
  EXPECT_GT(look.blueOverRed, 30);

  // Mouse movements over the test window do not end it; closing it does.
  for (int i = 0; i < 8; ++i) XWarpPointer(display_, None, windows[0], 0, 0, 0, 0, 10 + i * 20, 50);
  XSync(display_, False);
  ASSERT_FALSE(WaitFor(player_, 1s)) << "the test window ended on mouse movement";
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = windows[0];
  close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, windows[0], False, NoEventMask, &close);
  XSync(display_, False);
  EXPECT_EQ(WaitFor(player_), 0) << "closing the test window does not end it";
}

// The settings' playlist plays (a chosen scene that is missing is skipped, its reason on
// standard error); a --document on the command line wins over it; a playlist of which
// nothing plays is the error box, with the reasons on standard error.
TEST_F(PlayerWindows, TheSettingsPlaylistPlaysUnlessTheCommandLineSaysOtherwise) {
  const std::string code = VISTRELLO_SCENES_DIR "/matrixcode.vistrello";
  const std::string underwater = VISTRELLO_SCENES_DIR "/default.vistrello";
  const std::string missing = (config_ / "missing.vistrello").string();
  enum class Shown { Code, Underwater, Error };
  struct Case {
    std::string values;  // of the settings key
    std::vector<std::string> args;
    Shown shown;
    std::string said;  // on standard error
  };
  const Case cases[] = {
      {"\"Playlist\"=dword:00000002\n\"Chosen Scenes\"=\"" + missing + "\\n" + code + "\"\n",
       {"/t"},
       Shown::Code,
       "vistrello: skipping a scene that cannot be played: " + missing + ": cannot read: "},
      {"\"Playlist\"=dword:00000002\n\"Chosen Scenes\"=\"" + missing + "\\n" + code + "\"\n",
       {"--document", underwater, "/t"},
       Shown::Underwater,
       ""},
      {"\"Scene\"=\"" + missing + "\"\n",
       {"/t"},
       Shown::Error,
       "no scene of the playlist can be played:\n" + missing + ": cannot read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    std::filesystem::create_directories(config_ / "vistrello");
    std::ofstream(config_ / "vistrello" / "settings.ini")
        << "[HKEY_CURRENT_USER\\Software\\Brightloom\\Vistrello Maker\\Screensaver]\n"
        << c.values;
    std::filesystem::remove(output_);
    ASSERT_GT(StartPlayer(c.args), 0);
    const std::vector<Window> windows = WaitForTopLevels();
    ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
    Look look;
    const bool shown = WaitUntil([&] {
      look = LookAt(display_, windows[0], 600, 400);
      switch (c.shown) {
        case Shown::Code:
          return look.lit < 0.5 && look.green > 0.005;
        case Shown::Underwater:
          return look.lit > 0.9 && look.blueOverRed > 30;
        case Shown::Error:
          return ReadFile(output_).find(c.said) != std::string::npos;
      }
      return false;
    });
    EXPECT_TRUE(shown) << "lit " << look.lit << ", green " << look.green << ": "
                       << ReadFile(output_);
    if (!c.said.empty()) {
      EXPECT_NE(ReadFile(output_).find(c.said), std::string::npos);
    }
    // Still running: an error is shown in the window, not by ending.
    EXPECT_FALSE(WaitFor(player_, 0ms).has_value()) << ReadFile(output_);
    kill(player_, SIGTERM);
    EXPECT_EQ(WaitFor(player_), 0);
  }
}

#ifdef VISTRELLO_TOOL_PATH
TEST_F(PlayerWindows, WatchedSceneShowsABuildErrorInItsWindowUntilTheFileIsFixed) {
  const std::filesystem::path scene = config_ / "scene.json";
  // The tutorial's scene names no file of its own, so it builds in any folder.
  const std::string good = ReadFile(VISTRELLO_SOURCE_DIR "/assets/scenes/tutorial.json");
  ASSERT_FALSE(good.empty());
  std::ofstream(scene) << good;
  ASSERT_GT(StartPlayer({"play", "--watch", scene.string()}, {}, VISTRELLO_TOOL_PATH), 0);
  const std::vector<Window> windows = WaitForTopLevels();
  ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
  const Window window = windows[0];
  ASSERT_GT(WaitForScene(window, 600, 400).blueOverRed, 30) << ReadFile(output_);

  // Saved with a mistake: the error lies over the top of the picture (a red band) and the
  // scene goes on below it; the player does not end.
  std::ofstream(scene) << "{\"root\": {\"slides\": [{\"class\": \"DS_SlideContainer\", "
                          "\"showTme\": 5}]}}";
  Look band, below;
  const bool shown = WaitUntil([&] {
    band = LookAt(display_, window, 600, 16, 2);
    below = LookAt(display_, window, 600, 200, 200);
    return band.blueOverRed < -50 || WaitFor(player_, 0ms).has_value();
  });
  ASSERT_TRUE(shown) << "no error in the window: " << ReadFile(output_);
  ASSERT_FALSE(WaitFor(player_, 0ms)) << "the player ended: " << ReadFile(output_);
  EXPECT_GT(below.blueOverRed, 30) << "the scene below the error stops";
  EXPECT_NE(ReadFile(output_).find("showTme: unknown field"), std::string::npos)
      << ReadFile(output_);

  // Fixed: the scene fills the window again.
  std::ofstream(scene) << good;
  EXPECT_TRUE(WaitUntil([&] { return LookAt(display_, window, 600, 16, 2).blueOverRed > 30; }))
      << ReadFile(output_);
  ASSERT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
}
#endif

TEST_F(PlayerWindows, TestWindowDestroyedByAnotherClientEndsInOrder) {
  // What a window manager does to a window that does not close when asked: the drawing that
  // still targets it fails with BadDrawable, which must not end the player with an error.
  ASSERT_GT(StartPlayer({"/t"}), 0);
  const std::vector<Window> windows = WaitForTopLevels();
  ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
  WaitForScene(windows[0], 600, 400);
  XDestroyWindow(display_, windows[0]);
  XSync(display_, False);
  EXPECT_EQ(WaitFor(player_), 0) << ReadFile(output_);
}

TEST_F(PlayerWindows, FullScreenCoversTheDisplayAndEndsOnTheSixthMouseMovement) {
  ASSERT_GT(StartPlayer({"/s"}), 0);
  ASSERT_EQ(WaitForTopLevels().size(), 1u) << ReadFile(output_);
  const Look look = WaitForScene(DefaultRootWindow(display_), 800, 600);
  EXPECT_GT(look.lit, 0.9) << "the full-screen window does not cover the display";
  EXPECT_GT(look.blueOverRed, 30);

  // Every warp goes to a new position; the saver counts those it sees, however slowly.
  int moves = 0;
  WaitUntil([&] {
    if (WaitFor(player_, 0ms)) return true;
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 100 + (moves % 16) * 37,
                 300 + moves / 16);
    XSync(display_, False);
    ++moves;
    std::this_thread::sleep_for(100ms);
    return false;
  });
  EXPECT_EQ(WaitFor(player_), 0) << "mouse movement does not end the full-screen saver";
}

// The program line xscreensaver-settings writes for the choices `chosen` (an element's id
// and the value chosen: a file or a number, or an option's id of a <select>), from the
// description's arg="... %" and arg-set="...".
std::string ArgsFromDescription(const std::string& description,
                                const std::vector<std::pair<std::string, std::string>>& chosen) {
  std::string args;
  for (const auto& [id, value] : chosen) {
    const std::regex valued("<(file|number)\\s+id=\"" + id + "\"[^>]*\\sarg=\"([^\"]*)\"");
    const std::regex select("<select\\s+id=\"" + id + "\">([\\s\\S]*?)</select>");
    std::smatch match;
    std::string arg;
    if (std::regex_search(description, match, valued)) {
      arg = match[2].str();
      arg.replace(arg.find('%'), 1, value);
    } else if (std::regex_search(description, match, select)) {
      const std::string options = match[1].str();
      const std::regex option("<option\\s+id=\"" + value + "\"[^>]*\\sarg-set=\"([^\"]*)\"");
      if (std::regex_search(options, match, option)) arg = match[1].str();
    }
    EXPECT_FALSE(arg.empty()) << "the description offers no " << id << " = " << value;
    args += " " + arg;
  }
  return args;
}

// XScreenSaver's own daemon, as a user runs it, with the player as its only program.
TEST_F(PlayerWindows, XScreenSaverRunsThePlayerInItsWindowAndEndsIt) {
  RunUnderXScreenSaver("", [this](const std::vector<pid_t>&) {
    // The daemon's window covers the screen; the player draws the scene into it.
    const Look look = WaitForScene(DefaultRootWindow(display_), 800, 600);
    EXPECT_GT(look.lit, 0.9);
    EXPECT_GT(look.blueOverRed, 30);
  });
}

// The choices of Vistrello's XScreenSaver description (a folder of scenes, their order, the
// cycle, the monitors) reach the player, which plays the folder's first scene: falling
// green code on black, not the built-in underwater scene.
TEST_F(PlayerWindows, XScreenSaverSettingsChosenInTheDescriptionReachThePlayer) {
  const std::string description =
      ReadFile(InstalledOr("VISTRELLO_TEST_XSCREENSAVER_DESCRIPTION",
                           VISTRELLO_SOURCE_DIR "/player/desktop/vistrello.xml"));
  ASSERT_FALSE(description.empty());
  const std::filesystem::path scenes = config_ / "scenes";
  const std::string args = ArgsFromDescription(description, {{"document", scenes.string()},
                                                             {"playlist", "all"},
                                                             {"order", "inorder"},
                                                             {"cycle", "5"},
                                                             {"monitors", "different"}});
  EXPECT_EQ(args, " --document " + scenes.string() +
                      " --playlist all --no-shuffle --cycle 5 --monitors different");
  RunUnderXScreenSaver(
      args,
      [&](const std::vector<pid_t>& hacks) {
        std::string line = ReadFile("/proc/" + std::to_string(hacks.front()) + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        EXPECT_NE(line.find("-root" + args), std::string::npos) << line;
        // Green code on black: little of the screen lit, green over red and blue.
        Look look;
        const bool coded = WaitUntil([&] {
          look = LookAt(display_, DefaultRootWindow(display_), 800, 600);
          return look.lit < 0.5 && look.green > 0.005;
        });
        EXPECT_TRUE(coded) << "lit " << look.lit << ", green " << look.green;
      },
      [&] {
        std::filesystem::create_directories(scenes);
        std::filesystem::copy_file(VISTRELLO_SCENES_DIR "/matrixcode.vistrello",
                                   scenes / "a-matrixcode.vistrello");
        std::filesystem::copy_file(VISTRELLO_SCENES_DIR "/default.vistrello",
                                   scenes / "b-default.vistrello");
      });
}

// The options of Vistrello's XScreenSaver description, chosen as its settings program writes
// them into the user's list of programs, reach the player the daemon starts.
TEST_F(PlayerWindows, XScreenSaverStartsThePlayerWithTheOptionsOfItsDescription) {
  const std::string player = InstalledOr("VISTRELLO_TEST_PLAYER", VISTRELLO_PLAYER_PATH);
  const std::string description = ReadFile(InstalledOr(
      "VISTRELLO_TEST_XSCREENSAVER_CONFIG", VISTRELLO_SOURCE_DIR "/player/desktop/vistrello.xml"));
  // The settings program's command line: <command>'s argument, a <number>'s "arg" with the
  // number for its "%", a chosen <boolean>'s "arg-set".
  const auto attribute = [&](const std::string& element, const std::string& name) {
    const std::size_t at = description.find(element);
    if (at == std::string::npos) return std::string();
    const std::size_t end = description.find("/>", at);
    const std::size_t start = description.find(" " + name + "=\"", at);
    if (start == std::string::npos || start > end) return std::string();
    const std::size_t value = start + name.size() + 3;
    return description.substr(value, description.find('"', value) - value);
  };
  const std::string command = attribute("<command", "arg");
  std::string maxFps = attribute("<number id=\"maxfps\"", "arg");
  const std::string showFps = attribute("<boolean id=\"showfps\"", "arg-set");
  ASSERT_FALSE(command.empty()) << description;
  ASSERT_NE(maxFps.find('%'), std::string::npos) << description;
  ASSERT_FALSE(showFps.empty()) << description;
  maxFps.replace(maxFps.find('%'), 1, "15");
  const std::string line = "vistrello " + command + " " + maxFps + " " + showFps;

  const bool root = getuid() == 0;
  const uid_t uid = root ? 65534 : getuid();
  const gid_t gid = root ? 65534 : getgid();
  const std::filesystem::path home = config_ / "home";
  std::filesystem::create_directories(home / "config");
  {
    std::ofstream init(home / ".xscreensaver");
    init << "timeout: 1:00:00\ncycle: 0\nlock: False\nmode: one\nselected: 0\n"
            "splash: False\nfade: False\nunfade: False\ndpmsEnabled: False\n"
            "programs: \\\n\t\t"
         << line << " \\n\n";
  }
  for (const auto& p : std::filesystem::recursive_directory_iterator(config_))
    if (chown(p.path().c_str(), uid, gid) != 0) break;
  if (chown(config_.c_str(), uid, gid) != 0)
    GTEST_SKIP() << "the test folder cannot be handed to the daemon's user";
  const pid_t reach = SpawnAs(uid, gid, {"sh", "-c", "test -x \"$0\"", player},
                              {"PATH=/usr/bin:/bin"}, (config_ / "reach.log").string());
  if (WaitFor(reach) != 0) GTEST_SKIP() << "the daemon's user cannot run " << player;
  const std::string bin = std::filesystem::path(player).parent_path().string();
  // The player says what it took from its command line.
  const std::vector<std::string> env = {"DISPLAY=" + displayName_,
                                        "HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "PATH=" + bin + ":/usr/bin:/bin",
                                        LeakCheckOff(),
                                        "VISTRELLO_DEBUG_OPTIONS=1"};
  const std::string log = (config_ / "xscreensaver.log").string();
  // Players of other tests' daemons may start meanwhile: this daemon's is on this display.
  const auto hacksNow = [&] {
    std::vector<pid_t> out;
    for (pid_t pid : ProcessesOf(player)) {
      const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
      // XScreenSaver names the screen as well (":N.0").
      const std::string display = std::string("DISPLAY=") + displayName_;
      if (environment.find(display + '\0') != std::string::npos ||
          environment.find(display + '.') != std::string::npos)
        out.push_back(pid);
    }
    return out;
  };
  const pid_t daemon = SpawnAs(uid, gid, {"xscreensaver", "-no-splash", "-verbose"}, env, log);
  ASSERT_GT(daemon, 0);
  const Reaper daemonReaper{daemon};
  const auto send = [&](const char* what) {
    const pid_t pid = SpawnAs(uid, gid, {"xscreensaver-command", what}, env, log);
    return WaitFor(pid) == 0;
  };
  EXPECT_TRUE(WaitUntil([&] { return WaitFor(daemon, 0ms) || send("-activate"); }))
      << ReadFile(log);
  ASSERT_FALSE(WaitFor(daemon, 0ms)) << "xscreensaver ended: " << ReadFile(log);
  std::vector<pid_t> hacks;
  ASSERT_TRUE(WaitUntil([&] {
    hacks = hacksNow();
    return !hacks.empty();
  })) << "the daemon never started the player: "
      << ReadFile(log);

  // The daemon's command line, as the player got it.
  std::string arguments = ReadFile("/proc/" + std::to_string(hacks[0]) + "/cmdline");
  std::replace(arguments.begin(), arguments.end(), '\0', ' ');
  EXPECT_NE(arguments.find(" " + maxFps + " " + showFps), std::string::npos) << arguments;
  // What the player made of it.
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(log).find("vistrello: max-fps 15, on battery 0, show-fps on") !=
           std::string::npos;
  })) << ReadFile(log);
  // The frame rate shows in the bottom left corner of the daemon's window, over the scene.
  EXPECT_TRUE(WaitUntil([&] {
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), 0, 560, 200, 40, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    int yellow = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 200; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        if (((p >> 16) & 0xFF) > 160 && ((p >> 8) & 0xFF) > 160 && (p & 0xFF) < 120) ++yellow;
      }
    }
    XDestroyImage(image);
    return yellow > 40;
  })) << "no frame rate in the corner";
  EXPECT_TRUE(send("-deactivate"));
  EXPECT_TRUE(WaitUntil([&] { return hacksNow().empty(); }))
      << "the player outlives the daemon's window: " << ReadFile(log);
}

TEST_F(PlayerWindows, SystemSuspendEndsTheTestWindow) {
  // A private bus stands in for the system bus, and the test for logind.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t bus = Spawn(
      {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, {});
  close(fds[1]);
  ASSERT_GT(bus, 0) << "dbus-daemon is not installed (scripts/setup.sh installs it)";
  const Reaper busReaper{bus};
  std::string address;
  pollfd wait{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&wait, 1, static_cast<int>(kPatience.count() * 1000)) == 1 &&
         read(fds[0], &c, 1) == 1 && c != '\n')
    address += c;
  close(fds[0]);
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not say where it listens";

  ASSERT_GT(StartPlayer({"/t"}, {"DBUS_SYSTEM_BUS_ADDRESS=" + address}), 0);
  const std::vector<Window> windows = WaitForTopLevels();
  ASSERT_EQ(windows.size(), 1u) << ReadFile(output_);
  WaitForScene(windows[0], 600, 400);

  GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(logind, nullptr);
  const auto announce = [&](bool sleeping) {
    g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", sleeping), nullptr);
    g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  };
  // From anyone but the owner of logind's name, the signal does not count.
  announce(true);
  EXPECT_FALSE(WaitFor(player_, 1s)) << "a signal not from logind ended the test window";
  GVariant* reply = g_dbus_connection_call_sync(
      logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  announce(false);  // waking up
  EXPECT_FALSE(WaitFor(player_, 1s)) << "waking up ended the test window";
  announce(true);
  EXPECT_EQ(WaitFor(player_), 0) << "system suspend does not end the test window";
  g_object_unref(logind);
}

// The battery limit of the settings follows UPower's OnBattery on the system bus (a private bus
// stands in for it, and the test for UPower).
TEST_F(PlayerWindows, TheBatteryLimitAppliesWhileUPowerSaysOnBattery) {
  const vistrello::testing::PrivateSystemBus bus(/*setVariable=*/false);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is not installed (scripts/setup.sh)";
  vistrello::testing::FakeUPower upower(bus.address(), true);
  ASSERT_TRUE(upower.connected());
  std::filesystem::create_directories(config_ / "vistrello");
  {
    std::ofstream settings(config_ / "vistrello" / "settings.ini");
    settings << "[HKEY_CURRENT_USER\\Software\\Brightloom\\Vistrello Maker\\Screensaver]\n"
                "\"OnBatteryMaxFramesPerSecond\"=dword:00000005\n";
  }
  ASSERT_GT(StartPlayer({"/t"},
                        {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "VISTRELLO_DEBUG_OPTIONS=1"}),
            0);
  const auto count = [&](const std::string& line) {
    const std::string text = ReadFile(output_);
    int n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++n;
    return n;
  };
  const std::string limited = "vistrello: frame rate: at most 5 per second (on battery)";
  const std::string unlimited = "vistrello: frame rate: the player's own pacing";
  EXPECT_TRUE(WaitUntil([&] { return count(limited) == 1 || WaitFor(player_, 0ms); }))
      << ReadFile(output_);
  EXPECT_EQ(count(unlimited), 0) << ReadFile(output_);
  upower.Set(false);  // plugged in
  EXPECT_TRUE(WaitUntil([&] { return count(unlimited) == 1 || WaitFor(player_, 0ms); }))
      << ReadFile(output_);
  upower.Set(true);
  EXPECT_TRUE(WaitUntil([&] { return count(limited) == 2 || WaitFor(player_, 0ms); }))
      << ReadFile(output_);
  EXPECT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
}

// The live wallpaper.

// The atoms a property of `window` holds (a list of ATOM or the one CARDINAL).
std::vector<unsigned long> LongsOf(Display* display, Window window, const char* property,
                                   Atom kind) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False, kind,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Every window under `top` (itself included) whose `_NET_WM_WINDOW_TYPE` is the desktop's.
void FindDesktopWindows(Display* display, Window top, std::vector<Window>& out) {
  const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  const std::vector<unsigned long> types = LongsOf(display, top, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (std::find(types.begin(), types.end(), desktop) != types.end()) out.push_back(top);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, top, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) FindDesktopWindows(display, children[i], out);
    if (children != nullptr) XFree(children);
  }
}

// The share of the samples of the root's area that are near `rgb` (0xRRGGBB).
double ShareNear(Display* display, int x, int y, int width, int height, unsigned long rgb) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  long near = 0, samples = 0;
  for (int j = 0; j < height; j += 4) {
    for (int i = 0; i < width; i += 4) {
      const unsigned long p = XGetPixel(image, i, j);
      int distance = 0;
      for (int shift : {0, 8, 16})
        distance += std::abs(static_cast<int>((p >> shift) & 0xFF) -
                             static_cast<int>((rgb >> shift) & 0xFF));
      near += distance < 24 ? 1 : 0;
      ++samples;
    }
  }
  XDestroyImage(image);
  return samples > 0 ? static_cast<double>(near) / static_cast<double>(samples) : 0;
}

// Starts openbox, a window manager that follows EWMH, on the display, and waits until it
// says so on the root; why not, when it cannot (the test is then skipped).
std::string StartOpenbox(Display* display, const std::string& name,
                         const std::filesystem::path& log, Reaper& reaper) {
  reaper.pid = Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + name}, log.string());
  if (reaper.pid <= 0) return "openbox cannot be started (scripts/setup.sh installs it)";
  if (!WaitUntil([&] {
        return !LongsOf(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)
                    .empty() ||
               WaitFor(reaper.pid, 0ms).has_value();
      }) ||
      WaitFor(reaper.pid, 0ms).has_value())
    return "openbox did not start: " + ReadFile(log);
  return {};
}

// Asks the window manager to add (1) or remove (0) states ("_NET_WM_STATE_FULLSCREEN", or
// both maximised ones) from a client's.
void SetState(Display* display, Window window, long add, const char* first,
              const char* second = nullptr) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = add;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, first, False));
  if (second != nullptr)
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, second, False));
  event.xclient.data.l[3] = 1;  // an application asks
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

// The number N of the last "vistrello: WHAT after N frames" line of the output; -1 for none.
long FramesAt(const std::string& output, const std::string& what) {
  const std::regex line("vistrello: " + what + " after ([0-9]+) frames");
  long frames = -1;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
       it != std::sregex_iterator(); ++it)
    frames = std::stol((*it)[1].str());
  return frames;
}

TEST_F(PlayerWindows, WallpaperOnABareXServerDrawsIntoTheRootWindow) {
  ASSERT_GT(StartPlayer({"--wallpaper"}), 0);
  const Look look = WaitForScene(DefaultRootWindow(display_), 800, 600);
  ASSERT_FALSE(WaitFor(player_, 0ms)) << "the wallpaper ended by itself: " << ReadFile(output_);
  EXPECT_GT(look.lit, 0.9) << "the root window stays black";
  EXPECT_GT(look.blueOverRed, 30) << "the underwater scene is blue";
  // Input does not end it; SIGTERM does.
  EXPECT_TRUE(MappedTopLevels().empty()) << "a bare X server gets no window of the player's";
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitFor(player_), 0) << ReadFile(output_);
}

TEST_F(PlayerWindows, WallpaperUnderAWindowManagerIsADesktopWindowBelowTheOthers) {
  Reaper reaper;
  if (const std::string why = StartOpenbox(display_, displayName_, config_ / "openbox.txt", reaper);
      !why.empty())
    GTEST_SKIP() << why;

  ASSERT_GT(StartPlayer({"--wallpaper"}, {"VISTRELLO_DEBUG_OPTIONS=1"}), 0);
  std::vector<Window> desktops;
  ASSERT_TRUE(WaitUntil([&] {
    desktops.clear();
    FindDesktopWindows(display_, DefaultRootWindow(display_), desktops);
    return !desktops.empty() || WaitFor(player_, 0ms).has_value();
  }));
  ASSERT_EQ(desktops.size(), 1u) << ReadFile(output_);
  const Window wallpaper = desktops.front();
  const std::vector<unsigned long> state = LongsOf(display_, wallpaper, "_NET_WM_STATE", XA_ATOM);
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(display_, name, False)),
              state.end())
        << name;
  }
  // Xlib hands 32-bit items over in longs, sign-extended.
  const std::vector<unsigned long> desktop =
      LongsOf(display_, wallpaper, "_NET_WM_DESKTOP", XA_CARDINAL);
  ASSERT_EQ(desktop.size(), 1u);
  EXPECT_EQ(desktop.front() & 0xFFFFFFFFul, 0xFFFFFFFFul) << "the wallpaper is on every workspace";

  // The screen shows the scene.
  const Look look = WaitForScene(DefaultRootWindow(display_), 800, 600);
  ASSERT_FALSE(WaitFor(player_, 0ms)) << "the wallpaper ended by itself: " << ReadFile(output_);
  EXPECT_GT(look.lit, 0.9) << "the wallpaper stays black";
  EXPECT_GT(look.blueOverRed, 30) << "the underwater scene is blue";

  // A normal window, mapped after it, and raised above by the window manager, stays over it:
  // its white shows in the screenshot while the scene goes on drawing.
  const int screen = DefaultScreen(display_);
  const Window normal = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 200, 150, 300,
                                            200, 0, 0, WhitePixel(display_, screen));
  XMapWindow(display_, normal);
  XSync(display_, False);
  int x = 0, y = 0;
  Window child = 0;
  ASSERT_TRUE(WaitUntil([&] {
    XTranslateCoordinates(display_, normal, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return ShareNear(display_, x, y, 300, 200, 0xFFFFFF) > 0.99;
  })) << "the normal window does not show over the wallpaper";
  // Asked to come up, the desktop stays below.
  XRaiseWindow(display_, wallpaper);
  XSync(display_, False);
  EXPECT_TRUE(WaitUntil([&] { return ShareNear(display_, x, y, 300, 200, 0xFFFFFF) > 0.99; }));
  EXPECT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitFor(player_), 0) << ReadFile(output_);
}

TEST_F(PlayerWindows, WallpaperHoldsItsFramesWhileCoveredByAFullScreenOrMaximisedWindowOrUnmapped) {
  Reaper reaper;
  if (const std::string why = StartOpenbox(display_, displayName_, config_ / "openbox.txt", reaper);
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_GT(StartPlayer({"--wallpaper"}, {"VISTRELLO_DEBUG_OPTIONS=1"}), 0);
  const Look look = WaitForScene(DefaultRootWindow(display_), 800, 600);
  ASSERT_GT(look.lit, 0.9) << "the wallpaper stays black: " << ReadFile(output_);

  // A normal window made full screen by the window manager.
  const int screen = DefaultScreen(display_);
  const Window cover = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 50, 200, 100,
                                           0, 0, WhitePixel(display_, screen));
  XMapWindow(display_, cover);
  XSync(display_, False);
  // The window manager places it where it likes.
  ASSERT_TRUE(WaitUntil([&] {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, cover, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return ShareNear(display_, x, y, 200, 100, 0xFFFFFF) > 0.99;
  }));
  EXPECT_EQ(FramesAt(ReadFile(output_), "held"), -1) << "a small window holds the frames";
  SetState(display_, cover, 1, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitUntil([&] { return FramesAt(ReadFile(output_), "held") >= 0; }))
      << "a full-screen window does not hold the frames: " << ReadFile(output_);
  EXPECT_GT(ShareNear(display_, 0, 0, 800, 600, 0xFFFFFF), 0.99) << "the window is not full screen";

  // Held: next to no CPU over a second, and no frame.
  const double cpuBefore = vistrello::testing::ProcessCpuSeconds(player_);
  const auto start = std::chrono::steady_clock::now();
  WaitUntil([&] { return std::chrono::steady_clock::now() - start >= 1s; });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT((vistrello::testing::ProcessCpuSeconds(player_) - cpuBefore) / seconds, 0.05)
      << "held, it still works";
  EXPECT_EQ(FramesAt(ReadFile(output_), "drawing again"), -1) << ReadFile(output_);

  // Out of full screen, it draws again, from where it held (no frame drawn in between).
  SetState(display_, cover, 0, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitUntil([&] { return FramesAt(ReadFile(output_), "drawing again") >= 0; }))
      << ReadFile(output_);
  const std::string output = ReadFile(output_);
  EXPECT_EQ(FramesAt(output, "drawing again"), FramesAt(output, "held")) << output;

  // Maximised, it holds them too, and lets them go when it is no more.
  const auto lines = [&](const std::string& what) {
    const std::string text = ReadFile(output_);
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++count;
    return count;
  };
  ASSERT_EQ(lines("vistrello: held"), 1u);
  SetState(display_, cover, 1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  EXPECT_TRUE(WaitUntil([&] { return lines("vistrello: held") == 2; }))
      << "a maximised window does not hold the frames: " << ReadFile(output_);
  SetState(display_, cover, 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  EXPECT_TRUE(WaitUntil([&] { return lines("vistrello: drawing again") == 2; }))
      << ReadFile(output_);
  XDestroyWindow(display_, cover);
  XSync(display_, False);

  // Unmapped (withdrawn by another client), it holds them as well, until it is mapped again.
  std::vector<Window> desktops;
  FindDesktopWindows(display_, DefaultRootWindow(display_), desktops);
  ASSERT_EQ(desktops.size(), 1u);
  XUnmapWindow(display_, desktops.front());
  XSync(display_, False);
  EXPECT_TRUE(WaitUntil([&] { return lines("vistrello: held") == 3; }))
      << "an unmapped wallpaper draws on: " << ReadFile(output_);
  XMapWindow(display_, desktops.front());
  XSync(display_, False);
  EXPECT_TRUE(WaitUntil([&] { return lines("vistrello: drawing again") == 3; }))
      << ReadFile(output_);
  const Look again = WaitForScene(DefaultRootWindow(display_), 800, 600);
  EXPECT_GT(again.lit, 0.9) << "the wallpaper does not show again";
  ASSERT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitFor(player_), 0) << ReadFile(output_);
}

// Another program's desktop window (the icons of pcmanfm --desktop, xfdesktop, ...): the
// wallpaper would cover it, so it does not start while that window is mapped, and says whose
// it is and what to do; an unmapped one is no matter.
TEST_F(PlayerWindows, WallpaperLeavesTheIconsOfAnotherProgramsDesktopAlone) {
  Reaper reaper;
  if (const std::string why = StartOpenbox(display_, displayName_, config_ / "openbox.txt", reaper);
      !why.empty())
    GTEST_SKIP() << why;
  const Window icons = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 800, 600, 0,
                                           0, BlackPixel(display_, DefaultScreen(display_)));
  XClassHint hint{const_cast<char*>("pcmanfm"), const_cast<char*>("Pcmanfm")};
  XSetClassHint(display_, icons, &hint);
  const Atom desktop = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(display_, icons, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
  XSync(display_, False);
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "unmapped");
    if (mapped) {
      XMapWindow(display_, icons);
      XSync(display_, False);
      ASSERT_TRUE(WaitUntil([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(display_, icons, &a) != 0 && a.map_state == IsViewable;
      }));
    }
    ASSERT_GT(StartPlayer({"--wallpaper"}), 0);
    if (!mapped) {
      const Look look = WaitForScene(DefaultRootWindow(display_), 800, 600);
      EXPECT_GT(look.lit, 0.9) << "the wallpaper does not show: " << ReadFile(output_);
      ASSERT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
      kill(player_, SIGTERM);
      EXPECT_EQ(WaitFor(player_), 0) << ReadFile(output_);
      continue;
    }
    EXPECT_EQ(WaitFor(player_), 1) << ReadFile(output_);
    const std::string said = ReadFile(output_);
    EXPECT_NE(said.find("vistrello: --wallpaper: another program shows the desktop's icons"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("(WM_CLASS \"pcmanfm\", \"Pcmanfm\")"), std::string::npos) << said;
    EXPECT_NE(said.find("start it without --desktop"), std::string::npos) << said;
    std::vector<Window> desktops;
    FindDesktopWindows(display_, DefaultRootWindow(display_), desktops);
    EXPECT_EQ(desktops, std::vector<Window>{icons}) << "a window of the wallpaper's is left";
  }
}

// A second wallpaper (started by both the session's service and its autostart entry, say)
// ends at once with a message and status 0, and the first goes on: found by the lock of the
// display, or, where no lock can be taken, by the first one's desktop window.
TEST_F(PlayerWindows, ASecondWallpaperEndsAndTheFirstGoesOn) {
  Reaper reaper;
  if (const std::string why = StartOpenbox(display_, displayName_, config_ / "openbox.txt", reaper);
      !why.empty())
    GTEST_SKIP() << why;
  const std::filesystem::path runtime = config_ / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::filesystem::path notAFolder = config_ / "not-a-folder";
  { std::ofstream(notAFolder) << "x"; }
  // The first takes the lock in its own runtime folder.
  ASSERT_GT(StartPlayer({"--wallpaper"}, {"XDG_RUNTIME_DIR=" + runtime.string()}), 0);
  ASSERT_GT(WaitForScene(DefaultRootWindow(display_), 800, 600).lit, 0.9) << ReadFile(output_);
  struct Case {
    const char* name;
    std::filesystem::path runtime;
    const char* says;
  };
  const Case cases[] = {
      {"the lock", runtime, "vistrello: a live wallpaper already runs on this display (process "},
      {"the desktop window", notAFolder / "sub",
       "vistrello: --wallpaper: a wallpaper runs already (the desktop window 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path second = config_ / (std::string(c.name) + ".txt");
    const pid_t pid = Spawn({VISTRELLO_PLAYER_PATH, "--wallpaper"},
                            {"DISPLAY=" + displayName_, "XDG_CONFIG_HOME=" + config_.string(),
                             "XDG_RUNTIME_DIR=" + c.runtime.string(), LeakCheckOff()},
                            second.string());
    ASSERT_GT(pid, 0);
    const Reaper secondReaper{pid};
    EXPECT_EQ(WaitFor(pid), 0) << ReadFile(second);
    EXPECT_NE(ReadFile(second).find(c.says), std::string::npos) << ReadFile(second);
    std::vector<Window> desktops;
    FindDesktopWindows(display_, DefaultRootWindow(display_), desktops);
    EXPECT_EQ(desktops.size(), 1u);
    EXPECT_FALSE(WaitFor(player_, 0ms)) << ReadFile(output_);
  }
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitFor(player_), 0) << ReadFile(output_);
}

// Two monitors: Xorg's dummy video driver has virtual outputs, which SDL sees as displays once
// RandR turns the second on beside the first, 800x600 each, the second at x 800. Xorg runs
// in `dir` (its configuration and log); `server` ends it.
struct TwoMonitors {
  std::string display;   // ":N"; empty when Xorg did not start
  std::string monitors;  // what xrandr --listmonitors says
  std::string why;       // why it did not start
};

// xrandr on the display with `args`; its exit status, its output in `dir`/xrandr.out.
std::optional<int> RunXrandrOn(const std::string& display, const std::filesystem::path& dir,
                               const std::vector<std::string>& args) {
  std::vector<std::string> all = {"xrandr"};
  all.insert(all.end(), args.begin(), args.end());
  return WaitFor(Spawn(all, {"DISPLAY=" + display}, (dir / "xrandr.out").string()));
}

TwoMonitors StartTwoMonitorXorg(const std::filesystem::path& dir, Reaper& server) {
  {
    std::ofstream conf(dir / "xorg.conf");
    conf << "Section \"Device\"\n Identifier \"dummy\"\n Driver \"dummy\"\n VideoRam 65536\n"
            "EndSection\n"
            "Section \"Monitor\"\n Identifier \"monitor\"\n HorizSync 5.0 - 1000.0\n"
            " VertRefresh 5.0 - 200.0\nEndSection\n"
            "Section \"Screen\"\n Identifier \"screen\"\n Device \"dummy\"\n Monitor \"monitor\"\n"
            " DefaultDepth 24\n SubSection \"Display\"\n  Depth 24\n  Virtual 1600 600\n"
            " EndSubSection\nEndSection\n";
  }
  TwoMonitors out;
  int fds[2];
  if (pipe(fds) != 0) return {"", "", "no pipe"};
  server.pid = Spawn({"Xorg", "-displayfd", std::to_string(fds[1]), "-config",
                      (dir / "xorg.conf").string(), "-logfile", (dir / "xorg.log").string(),
                      "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"},
                     {}, (dir / "xorg.out").string());
  close(fds[1]);
  const std::string number = vistrello::testing::ReadDisplayNumber(fds[0], kPatience);
  if (number.empty()) return {"", "", ReadFile(dir / "xorg.out")};
  out.display = ":" + number;
  const auto xrandr = [&](const std::vector<std::string>& args) {
    return RunXrandrOn(out.display, dir, args);
  };
  EXPECT_EQ(xrandr({"--addmode", "DUMMY1", "800x600"}), 0) << ReadFile(dir / "xrandr.out");
  EXPECT_EQ(xrandr({"--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0"}), 0)
      << ReadFile(dir / "xrandr.out");
  EXPECT_EQ(xrandr({"--listmonitors"}), 0);
  out.monitors = ReadFile(dir / "xrandr.out");
  EXPECT_NE(out.monitors.find("Monitors: 2"), std::string::npos) << out.monitors;
  return out;
}

// The built-in scene on each monitor, then a playlist's same scene on both or a different one
// on each.
TEST(PlayerMonitors, EachOfTwoMonitorsShowsTheScene) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("vistrello-monitors-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Reaper serverReaper;
  const TwoMonitors two = StartTwoMonitorXorg(dir, serverReaper);
  if (two.display.empty()) {
    std::filesystem::remove_all(dir);
    // Xorg runs only for root (CI is) or with its set-uid wrapper allowed.
    if (getuid() != 0) GTEST_SKIP() << "Xorg cannot start for this user: " << two.why;
    FAIL() << "Xorg with the dummy driver did not start (scripts/setup.sh installs it): "
           << two.why;
  }
  const std::string& display = two.display;
  const std::string& monitors = two.monitors;

  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  // The built-in scene on both; two scenes in turn, the same on both monitors (the first)
  // or one each.
  enum class Scene { Underwater, Code };
  const std::string code = VISTRELLO_SCENES_DIR "/matrixcode.vistrello";
  const std::string underwater = VISTRELLO_SCENES_DIR "/default.vistrello";
  struct Case {
    std::vector<std::string> args;
    Scene shown[2];
  };
  const Case cases[] = {
      {{"/s"}, {Scene::Underwater, Scene::Underwater}},
      {{"--document", code, "--document", underwater, "/s"}, {Scene::Code, Scene::Code}},
      {{"--document", code, "--document", underwater, "--monitors", "different", "/s"},
       {Scene::Code, Scene::Underwater}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {VISTRELLO_PLAYER_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.size() > 2 ? args[args.size() - 2] : args.back());
    const pid_t player =
        Spawn(args, {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + dir.string(), LeakCheckOff()},
              (dir / "player.out").string());
    ASSERT_GT(player, 0);
    const Reaper playerReaper{player};
    // One window per monitor, each covering its monitor and drawing its own scene.
    std::vector<std::pair<int, Window>> windows;  // x position, window
    WaitUntil([&] {
      windows.clear();
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
          XWindowAttributes a;
          if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable)
            windows.emplace_back(a.x, children[i]);
        }
        XFree(children);
      }
      return windows.size() >= 2 || WaitFor(player, 0ms).has_value();
    });
    ASSERT_EQ(windows.size(), 2u) << ReadFile(dir / "player.out") << monitors;
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(windows[0].first, 0);
    EXPECT_EQ(windows[1].first, 800);
    for (std::size_t i = 0; i < 2; ++i) {
      const Window window = windows[i].second;
      const Scene expected = c.shown[i];
      Look look;
      WaitUntil([&] {
        look = LookAt(x, window, 800, 600);
        return expected == Scene::Underwater ? look.lit > 0.9 && look.blueOverRed > 30
                                             : look.lit < 0.5 && look.green > 0.005;
      });
      if (expected == Scene::Underwater) {
        EXPECT_GT(look.lit, 0.9) << "the monitor at x " << windows[i].first << " stays black";
        EXPECT_GT(look.blueOverRed, 30) << ReadFile(dir / "player.out");
      } else {
        EXPECT_LT(look.lit, 0.5) << "the monitor at x " << windows[i].first << " is not the code";
        EXPECT_GT(look.green, 0.005);
      }
    }
    kill(player, SIGTERM);  // as a session ending would
    EXPECT_EQ(WaitFor(player), 0) << ReadFile(dir / "player.out");
  }
  XCloseDisplay(x);
  std::filesystem::remove_all(dir);
}

// The pixels of an area of the root window, 0xRRGGBB, rows top first.
struct Shot {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
};

Shot TakeShot(Display* display, int x, int y, int width, int height) {
  Shot shot{x, y, width, height, {}};
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i)
      shot.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j) & 0xFFFFFF));
  XDestroyImage(image);
  return shot;
}

// The share of the pixels of two shots of one size that differ by more than 8 in a channel
// (1 when the sizes differ).
double Differing(const Shot& a, const Shot& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((a.rgb[i] >> shift) & 0xFF) -
                   static_cast<int>((b.rgb[i] >> shift) & 0xFF)) > 8) {
        ++differ;
        break;
      }
    }
  }
  return static_cast<double>(differ) / static_cast<double>(a.rgb.size());
}

// The part [left, right) of a shot, as a shot of its own.
Shot Part(const Shot& shot, int left, int right) {
  Shot out{shot.x + left, shot.y, right - left, shot.height, {}};
  for (int j = 0; j < shot.height; ++j)
    for (int i = left; i < right; ++i)
      out.rgb.push_back(shot.rgb[static_cast<std::size_t>(j * shot.width + i)]);
  return out;
}

// Written as a binary PPM, to be looked at.
void SaveShot(const Shot& shot, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
  for (const std::uint32_t p : shot.rgb) {
    const char bytes[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                           static_cast<char>(p & 0xFF)};
    out.write(bytes, 3);
  }
}

// Whether most of a shot shows the underwater scene: lit, and blue over red.
bool ShowsUnderwater(const Shot& shot) {
  std::size_t lit = 0;
  double blueOverRed = 0;
  for (const std::uint32_t p : shot.rgb) {
    const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
              b = static_cast<int>(p & 0xFF);
    if (r + g + b > 30) {
      ++lit;
      blueOverRed += b - r;
    }
  }
  return !shot.rgb.empty() && lit * 10 > shot.rgb.size() * 9 &&
         blueOverRed / static_cast<double>(lit) > 30;
}

// A white client window asking for its place (a window manager that follows the hint puts it
// there), mapped; with `shape`, only that much of its top-left corner is its bounding shape
// (what it covers on the screen is no more than that, wherever the window manager puts it).
Window MapClient(Display* display, int x, int y, int width, int height,
                 std::optional<std::pair<int, int>> shape = std::nullopt) {
  const Window window = XCreateSimpleWindow(
      display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
      static_cast<unsigned>(height), 0, 0, WhitePixel(display, DefaultScreen(display)));
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
  if (shape) {
    XRectangle part{0, 0, static_cast<unsigned short>(shape->first),
                    static_cast<unsigned short>(shape->second)};
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, &part, 1, ShapeSet, Unsorted);
  }
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

// Where a window is on the root, and its size.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Place&, const Place&) = default;
};
std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

Place PlaceOf(Display* display, Window window) {
  XWindowAttributes a;
  if (XGetWindowAttributes(display, window, &a) == 0) return {};
  Place place{0, 0, a.width, a.height};
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y,
                        &child);
  return place;
}

bool Viewable(Display* display, Window window) {
  XWindowAttributes a;
  return XGetWindowAttributes(display, window, &a) != 0 && a.map_state == IsViewable;
}

// How often `what` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// On two monitors under openbox: a desktop window on each, at its monitor, below a normal
// window; a full-screen client on one monitor holds that monitor's scene alone (its last
// picture stands while the other's moves on) until it leaves; both covered, the whole player
// waits, using next to no CPU.
// Nothing the user does ends the wallpaper: the pointer moving over it, keys and clicks sent
// to it, the focus going to it and away (SDL asks for no input of a window it adopts, and the
// platform would pass none on). Another client destroying its window ends it.
TEST_F(PlayerWindows, WallpaperOutlivesInputAndEndsWhenItsWindowIsDestroyed) {
  Reaper reaper;
  if (const std::string why = StartOpenbox(display_, displayName_, config_ / "openbox.txt", reaper);
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_GT(StartPlayer({"--wallpaper"}), 0);
  std::vector<Window> desktops;
  ASSERT_TRUE(WaitUntil([&] {
    desktops.clear();
    FindDesktopWindows(display_, DefaultRootWindow(display_), desktops);
    return !desktops.empty() || WaitFor(player_, 0ms).has_value();
  }));
  ASSERT_EQ(desktops.size(), 1u) << ReadFile(output_);
  const Window wallpaper = desktops.front();
  ASSERT_GT(WaitForScene(DefaultRootWindow(display_), 800, 600).lit, 0.9) << ReadFile(output_);

  const Window root = DefaultRootWindow(display_);
  for (int i = 0; i < 12; ++i) {
    XWarpPointer(display_, 0, root, 0, 0, 0, 0, 100 + 50 * i, 100 + 30 * i);
    XSync(display_, False);
  }
  for (const int type : {KeyPress, ButtonPress}) {
    XEvent event{};
    event.xany.type = type;
    event.xany.window = wallpaper;
    event.xkey.root = root;
    event.xkey.x = event.xkey.y = 10;
    event.xkey.keycode = 38;  // any key
    event.xbutton.button = Button1;
    XSendEvent(display_, wallpaper, True, KeyPressMask | ButtonPressMask, &event);
  }
  XSetInputFocus(display_, wallpaper, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  // Two pictures later (the player looks at its events before each), it still draws.
  for (int frame = 0; frame < 2; ++frame) {
    const Shot shot = TakeShot(display_, 0, 0, 800, 600);
    EXPECT_TRUE(WaitUntil([&] {
      return Differing(shot, TakeShot(display_, 0, 0, 800, 600)) > 0.01 ||
             WaitFor(player_, 0ms).has_value();
    }));
  }
  ASSERT_FALSE(WaitFor(player_, 0ms)) << "input ended the wallpaper: " << ReadFile(output_);

  XDestroyWindow(display_, wallpaper);
  XSync(display_, False);
  EXPECT_EQ(WaitFor(player_), 0) << ReadFile(output_);
}

// The live wallpaper on two monitors (StartTwoMonitorXorg) under openbox.
class WallpaperOnTwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vistrello-wallpaper-monitors-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    output = dir / "player.out";
    const TwoMonitors two = StartTwoMonitorXorg(dir, server);
    monitors = two.monitors;
    if (two.display.empty()) {
      if (getuid() != 0) GTEST_SKIP() << "Xorg cannot start for this user: " << two.why;
      FAIL() << "Xorg with the dummy driver did not start (scripts/setup.sh installs it): "
             << two.why;
    }
    name = two.display;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    x = XOpenDisplay(name.c_str());
    ASSERT_NE(x, nullptr);
    if (const std::string why = StartOpenbox(x, name, dir / "openbox.txt", openbox); !why.empty())
      GTEST_SKIP() << why;
  }

  void TearDown() override {
    Stop(player.pid);
    if (x != nullptr) XCloseDisplay(x);
    // Before their folder goes.
    openbox.End();
    server.End();
    // The screenshots stay for a look when asked for, or when something failed.
    if (!HasFailure() && std::getenv("VISTRELLO_KEEP_TEST_SHOTS") == nullptr)
      std::filesystem::remove_all(dir);
    else
      std::cerr << "screenshots and output in " << dir << "\n";
  }

  // Starts `vistrello --wallpaper` with `switches`, its output in `output`.
  void StartWallpaper(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = {VISTRELLO_PLAYER_PATH, "--wallpaper"};
    args.insert(args.end(), switches.begin(), switches.end());
    player.pid = Spawn(args,
                       {"DISPLAY=" + name, "XDG_CONFIG_HOME=" + dir.string(),
                        "VISTRELLO_DEBUG_OPTIONS=1", LeakCheckOff()},
                       output.string());
    ASSERT_GT(player.pid, 0);
  }

  bool Ended() { return WaitFor(player.pid, 0ms).has_value(); }

  // xrandr on the server with `args`; its exit status, its output in xrandr.out.
  std::optional<int> RunXrandr(const std::vector<std::string>& args) {
    return RunXrandrOn(name, dir, args);
  }

  // The player's desktop windows once there are two (or it ended), left to right.
  std::vector<Window> WaitForDesktops() {
    std::vector<Window> desktops;
    WaitUntil([&] {
      desktops.clear();
      FindDesktopWindows(x, DefaultRootWindow(x), desktops);
      return desktops.size() >= 2 || Ended();
    });
    std::sort(desktops.begin(), desktops.end(),
              [&](Window a, Window b) { return PlaceOf(x, a).x < PlaceOf(x, b).x; });
    return desktops;
  }

  std::filesystem::path dir;
  std::filesystem::path output;  // the player's
  std::string name;
  std::string monitors;
  Display* x = nullptr;
  // Ended in this order (TearDown, or, for a failure in SetUp, going out of scope): the
  // player, the window manager, the server.
  Reaper server;
  Reaper openbox;
  Reaper player;
};

// On two monitors under openbox: a desktop window on each, at its monitor, below a normal
// window; a full-screen client on one monitor holds that monitor's scene alone (its last
// picture stands while the other's moves on) until it leaves; both covered, the whole player
// waits, using next to no CPU.
TEST_F(WallpaperOnTwoMonitors, HasADesktopWindowPerMonitorAndEachIsHeldOnItsOwn) {
  StartWallpaper();
  const auto said = [&](const std::string& what) { return Occurrences(ReadFile(output), what); };
  const auto ended = [&] { return Ended(); };

  // A desktop window at each monitor's rectangle.
  const std::vector<Window> desktops = WaitForDesktops();
  ASSERT_EQ(desktops.size(), 2u) << ReadFile(output) << monitors;
  EXPECT_EQ(PlaceOf(x, desktops[0]), (Place{0, 0, 800, 600}));
  EXPECT_EQ(PlaceOf(x, desktops[1]), (Place{800, 0, 800, 600}));
  // Each shows the scene, filling its monitor.
  Shot before;
  EXPECT_TRUE(WaitUntil([&] {
    before = TakeShot(x, 0, 0, 1600, 600);
    return (ShowsUnderwater(Part(before, 0, 800)) && ShowsUnderwater(Part(before, 800, 1600))) ||
           ended();
  })) << ReadFile(output);
  ASSERT_FALSE(ended()) << "the wallpaper ended by itself: " << ReadFile(output);
  SaveShot(before, dir / "1-before.ppm");

  // A normal window mapped after them shows over them, even when one is asked to come up.
  const Window normal = MapClient(x, 200, 150, 300, 200);
  EXPECT_TRUE(WaitUntil([&] {
    const Place p = PlaceOf(x, normal);
    return Viewable(x, normal) && ShareNear(x, p.x, p.y, p.width, p.height, 0xFFFFFF) > 0.99;
  })) << "the normal window does not show over the wallpaper";
  XRaiseWindow(x, desktops[0]);
  XSync(x, False);
  const Place normalPlace = PlaceOf(x, normal);
  EXPECT_TRUE(WaitUntil(
      [&] { return ShareNear(x, normalPlace.x, normalPlace.y, 300, 200, 0xFFFFFF) > 0.99; }));
  XDestroyWindow(x, normal);
  XSync(x, False);

  // A full-screen client on the second monitor that shows only its top-left corner: the rest
  // of the monitor still shows the wallpaper's last picture, which stands, while the first
  // monitor's moves on.
  const std::string hidden2 = "vistrello: the wallpaper at 800,0 800x600 is hidden";
  const std::string shown2 = "vistrello: the wallpaper at 800,0 800x600 is shown";
  const std::string hidden1 = "vistrello: the wallpaper at 0,0 800x600 is hidden";
  // Counted from here on: a window may be hidden for a moment at the start, before the window
  // manager has mapped it.
  const std::size_t hidden1Before = said(hidden1), hidden2Before = said(hidden2),
                    shown2Before = said(shown2);
  const Window corner = MapClient(x, 1000, 100, 300, 200, std::make_pair(100, 100));
  ASSERT_TRUE(WaitUntil([&] { return Viewable(x, corner); }));
  SetState(x, corner, 1, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitUntil([&] { return said(hidden2) == hidden2Before + 1 || ended(); }))
      << "a full-screen window on the second monitor does not hold it: " << ReadFile(output);
  EXPECT_EQ(PlaceOf(x, corner), (Place{800, 0, 800, 600})) << "not full screen on monitor 2";
  EXPECT_EQ(said(hidden1), hidden1Before) << "the first monitor is held too: " << ReadFile(output);
  // After a picture of the first monitor drawn since (which puts out whatever the second's
  // last one left in the connection), the second's picture stands.
  const Shot first = TakeShot(x, 0, 200, 1600, 400);
  EXPECT_TRUE(WaitUntil([&] {
    return Differing(Part(first, 0, 800), Part(TakeShot(x, 0, 200, 1600, 400), 0, 800)) > 0.01;
  })) << "the first monitor's scene stands";
  const Shot held = TakeShot(x, 0, 200, 1600, 400);
  EXPECT_TRUE(ShowsUnderwater(Part(held, 800, 1600)))
      << "the second monitor does not show the wallpaper's last picture";
  Shot later;
  EXPECT_TRUE(WaitUntil([&] {
    later = TakeShot(x, 0, 200, 1600, 400);
    return Differing(Part(held, 0, 800), Part(later, 0, 800)) > 0.01;
  })) << "the first monitor's scene stands";
  EXPECT_EQ(Differing(Part(held, 800, 1600), Part(later, 800, 1600)), 0)
      << "the held monitor goes on drawing";
  SaveShot(later, dir / "2-second-monitor-held.ppm");
  // Out of full screen, it moves on again.
  SetState(x, corner, 0, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitUntil([&] { return said(shown2) == shown2Before + 1 || ended(); }))
      << ReadFile(output);
  EXPECT_TRUE(WaitUntil([&] {
    return Differing(Part(held, 800, 1600), Part(TakeShot(x, 0, 200, 1600, 400), 800, 1600)) > 0.01;
  })) << "the second monitor does not draw again";
  XDestroyWindow(x, corner);
  XSync(x, False);

  // A plain full-screen client over the second monitor shows itself there, the scene on the
  // first; one over the first as well holds every frame: the player waits, next to no CPU.
  const Window cover2 = MapClient(x, 1000, 100, 300, 200);
  ASSERT_TRUE(WaitUntil([&] { return Viewable(x, cover2); }));
  SetState(x, cover2, 1, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitUntil([&] { return said(hidden2) == hidden2Before + 2 || ended(); }))
      << ReadFile(output);
  Shot during;
  EXPECT_TRUE(WaitUntil([&] {
    during = TakeShot(x, 0, 0, 1600, 600);
    return ShareNear(x, 800, 0, 800, 600, 0xFFFFFF) > 0.99 && ShowsUnderwater(Part(during, 0, 800));
  })) << "the full-screen client or the first monitor's scene does not show";
  SaveShot(during, dir / "3-during.ppm");
  EXPECT_EQ(FramesAt(ReadFile(output), "held"), -1)
      << "one monitor still shows: " << ReadFile(output);
  const Window cover1 = MapClient(x, 100, 100, 300, 200);
  ASSERT_TRUE(WaitUntil([&] { return Viewable(x, cover1); }));
  SetState(x, cover1, 1, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitUntil([&] { return FramesAt(ReadFile(output), "held") >= 0 || ended(); }))
      << "both monitors covered, the frames are not held: " << ReadFile(output);
  EXPECT_GT(ShareNear(x, 0, 0, 1600, 600, 0xFFFFFF), 0.99);
  const double cpuBefore = vistrello::testing::ProcessCpuSeconds(player.pid);
  const auto start = std::chrono::steady_clock::now();
  WaitUntil([&] { return std::chrono::steady_clock::now() - start >= 1s; });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT((vistrello::testing::ProcessCpuSeconds(player.pid) - cpuBefore) / seconds, 0.05)
      << "held, it still works";

  // Both gone, the scenes go on on both monitors.
  XDestroyWindow(x, cover1);
  XDestroyWindow(x, cover2);
  XSync(x, False);
  ASSERT_TRUE(WaitUntil([&] {
    return FramesAt(ReadFile(output), "drawing again") >= 0 || ended();
  })) << ReadFile(output);
  Shot after;
  EXPECT_TRUE(WaitUntil([&] {
    after = TakeShot(x, 0, 0, 1600, 600);
    return (ShowsUnderwater(Part(after, 0, 800)) && ShowsUnderwater(Part(after, 800, 1600))) ||
           ended();
  })) << "the wallpaper does not show again";
  SaveShot(after, dir / "4-after.ppm");
  ASSERT_FALSE(ended()) << ReadFile(output);
  kill(player.pid, SIGTERM);
  EXPECT_EQ(WaitFor(player.pid), 0) << ReadFile(output);
  // Clients that went while the window manager's list still named them are no error.
  EXPECT_EQ(said("X error"), 0u) << ReadFile(output);
}

// The share of a shot's pixels that are not black.
double LitShare(const Shot& shot) {
  std::size_t lit = 0;
  for (const std::uint32_t p : shot.rgb)
    lit += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 30 ? 1 : 0;
  return shot.rgb.empty() ? 0 : static_cast<double>(lit) / static_cast<double>(shot.rgb.size());
}

// The rows [top, bottom) of a shot, as a shot of its own.
Shot Rows(const Shot& shot, int top, int bottom) {
  Shot out{shot.x, shot.y + top, shot.width, bottom - top, {}};
  out.rgb.assign(shot.rgb.begin() + static_cast<std::ptrdiff_t>(top) * shot.width,
                 shot.rgb.begin() + static_cast<std::ptrdiff_t>(bottom) * shot.width);
  return out;
}

// Monitors turned on and off while the wallpaper runs (a laptop docked and undocked): the
// one turned on gets a desktop window of its own at its rectangle, showing the scene; the one
// turned off loses it, and the first goes on drawing.
TEST_F(WallpaperOnTwoMonitors, FollowsAMonitorTurnedOnAndOff) {
  ASSERT_EQ(RunXrandr({"--output", "DUMMY1", "--off"}), 0) << ReadFile(dir / "xrandr.out");
  StartWallpaper();
  std::vector<Window> desktops;
  ASSERT_TRUE(WaitUntil([&] {
    desktops.clear();
    FindDesktopWindows(x, DefaultRootWindow(x), desktops);
    return !desktops.empty() || Ended();
  }));
  ASSERT_EQ(desktops.size(), 1u) << ReadFile(output);
  const Window first = desktops.front();
  EXPECT_EQ(PlaceOf(x, first), (Place{0, 0, 800, 600}));
  EXPECT_TRUE(WaitUntil([&] { return ShowsUnderwater(TakeShot(x, 0, 0, 800, 600)) || Ended(); }))
      << ReadFile(output);
  ASSERT_FALSE(Ended()) << ReadFile(output);

  // The second monitor turned on, right of the first.
  ASSERT_EQ(RunXrandr({"--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0"}), 0)
      << ReadFile(dir / "xrandr.out");
  desktops = WaitForDesktops();
  ASSERT_EQ(desktops.size(), 2u) << "the monitor turned on gets no wallpaper: " << ReadFile(output);
  EXPECT_EQ(desktops[0], first);
  EXPECT_EQ(PlaceOf(x, desktops[0]), (Place{0, 0, 800, 600}));
  EXPECT_EQ(PlaceOf(x, desktops[1]), (Place{800, 0, 800, 600}));
  Shot both;
  EXPECT_TRUE(WaitUntil([&] {
    both = TakeShot(x, 0, 0, 1600, 600);
    return (ShowsUnderwater(Part(both, 0, 800)) && ShowsUnderwater(Part(both, 800, 1600))) ||
           Ended();
  })) << "the monitor turned on does not show the scene: "
      << ReadFile(output);
  SaveShot(both, dir / "1-second-monitor-on.ppm");

  // Turned off again: its window goes, the first monitor's scene moves on.
  ASSERT_EQ(RunXrandr({"--output", "DUMMY1", "--off"}), 0) << ReadFile(dir / "xrandr.out");
  EXPECT_TRUE(WaitUntil([&] {
    desktops.clear();
    FindDesktopWindows(x, DefaultRootWindow(x), desktops);
    return desktops.size() == 1 || Ended();
  })) << "the window of the monitor turned off stays";
  ASSERT_FALSE(Ended()) << ReadFile(output);
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(desktops.front(), first);
  // The server repaints the screen it has just made smaller: the scene is back with the next
  // frames.
  Shot one;
  EXPECT_TRUE(WaitUntil([&] {
    one = TakeShot(x, 0, 0, 800, 600);
    return ShowsUnderwater(one) || Ended();
  })) << "the first monitor does not show the scene after the second went";
  EXPECT_TRUE(WaitUntil([&] { return Differing(one, TakeShot(x, 0, 0, 800, 600)) > 0.01; }))
      << "the first monitor's scene stands: " << ReadFile(output);
  SaveShot(TakeShot(x, 0, 0, 800, 600), dir / "2-second-monitor-off.ppm");

  // On once more while a full-screen client covers the first monitor, every frame held: the
  // player, waiting, wakes for the change; the new monitor gets a window again and the scene
  // is drawn there.
  const Window cover = MapClient(x, 100, 100, 300, 200);
  ASSERT_TRUE(WaitUntil([&] { return Viewable(x, cover); }));
  SetState(x, cover, 1, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitUntil([&] { return FramesAt(ReadFile(output), "held") >= 0 || Ended(); }))
      << "the covered monitor is not held: " << ReadFile(output);
  ASSERT_EQ(RunXrandr({"--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0"}), 0);
  desktops = WaitForDesktops();
  ASSERT_EQ(desktops.size(), 2u) << "the held player does not see the monitor turned on: "
                                 << ReadFile(output);
  EXPECT_EQ(PlaceOf(x, desktops[1]), (Place{800, 0, 800, 600}));
  Shot covered;
  EXPECT_TRUE(WaitUntil([&] {
    covered = TakeShot(x, 0, 0, 1600, 600);
    return ShowsUnderwater(Part(covered, 800, 1600)) || Ended();
  })) << ReadFile(output);
  EXPECT_GT(ShareNear(x, 0, 0, 800, 600, 0xFFFFFF), 0.99) << "the full-screen client is gone";
  EXPECT_GE(FramesAt(ReadFile(output), "drawing again"), 0) << ReadFile(output);
  SaveShot(covered, dir / "3-on-again-first-covered.ppm");
  ASSERT_FALSE(Ended()) << ReadFile(output);
  XDestroyWindow(x, cover);
  XSync(x, False);
  kill(player.pid, SIGTERM);
  EXPECT_EQ(WaitFor(player.pid), 0) << ReadFile(output);
  EXPECT_EQ(Occurrences(ReadFile(output), "X error"), 0u) << ReadFile(output);
}

// A laptop docked and undocked again and again in one session: every time the monitor is
// turned on it gets its window, and after the last time it shows the scene, drawn afresh.
TEST_F(WallpaperOnTwoMonitors, FollowsAMonitorTurnedOnAndOffTenTimes) {
  ASSERT_EQ(RunXrandr({"--output", "DUMMY1", "--off"}), 0) << ReadFile(dir / "xrandr.out");
  StartWallpaper();
  std::vector<Window> desktops;
  ASSERT_TRUE(WaitUntil([&] {
    desktops.clear();
    FindDesktopWindows(x, DefaultRootWindow(x), desktops);
    return !desktops.empty() || Ended();
  }));
  ASSERT_EQ(desktops.size(), 1u) << ReadFile(output);
  const Window first = desktops.front();
  EXPECT_TRUE(WaitUntil([&] { return ShowsUnderwater(TakeShot(x, 0, 0, 800, 600)) || Ended(); }))
      << ReadFile(output);
  ASSERT_FALSE(Ended()) << ReadFile(output);

  constexpr int kTimes = 10;
  for (int time = 1; time <= kTimes; ++time) {
    SCOPED_TRACE("turned on " + std::to_string(time) + " times");
    ASSERT_EQ(RunXrandr({"--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0"}), 0)
        << ReadFile(dir / "xrandr.out");
    desktops = WaitForDesktops();
    ASSERT_EQ(desktops.size(), 2u)
        << "the monitor turned on gets no wallpaper: " << ReadFile(output);
    EXPECT_EQ(desktops[0], first);
    EXPECT_EQ(PlaceOf(x, desktops[1]), (Place{800, 0, 800, 600}));
    if (time == kTimes) break;
    ASSERT_EQ(RunXrandr({"--output", "DUMMY1", "--off"}), 0) << ReadFile(dir / "xrandr.out");
    ASSERT_TRUE(WaitUntil([&] {
      desktops.clear();
      FindDesktopWindows(x, DefaultRootWindow(x), desktops);
      return desktops.size() == 1 || Ended();
    })) << "the window of the monitor turned off stays";
    ASSERT_FALSE(Ended()) << ReadFile(output);
  }

  // The monitor turned on last shows the scene, and it moves; so does the first one's.
  Shot both;
  EXPECT_TRUE(WaitUntil([&] {
    both = TakeShot(x, 0, 0, 1600, 600);
    return (ShowsUnderwater(Part(both, 0, 800)) && ShowsUnderwater(Part(both, 800, 1600))) ||
           Ended();
  })) << "the monitor turned on last does not show the scene: "
      << ReadFile(output);
  SaveShot(both, dir / "on-the-tenth-time.ppm");
  const Shot second = TakeShot(x, 800, 0, 800, 600);
  EXPECT_TRUE(WaitUntil([&] { return Differing(second, TakeShot(x, 800, 0, 800, 600)) > 0.01; }))
      << "the scene of the monitor turned on last stands: " << ReadFile(output);
  ASSERT_FALSE(Ended()) << ReadFile(output);
  kill(player.pid, SIGTERM);
  EXPECT_EQ(WaitFor(player.pid), 0) << ReadFile(output);
  EXPECT_EQ(Occurrences(ReadFile(output), "X error"), 0u) << ReadFile(output);
}

// A monitor's mode changed while the wallpaper runs (a resolution chosen in the display
// settings), and the other moved beside it: each window follows its monitor, and the scene
// fills the new size, to its last column and row.
TEST_F(WallpaperOnTwoMonitors, FollowsAMonitorsNewModeAndPlace) {
  StartWallpaper();
  std::vector<Window> desktops = WaitForDesktops();
  ASSERT_EQ(desktops.size(), 2u) << ReadFile(output) << monitors;
  EXPECT_TRUE(WaitUntil([&] {
    const Shot shot = TakeShot(x, 0, 0, 1600, 600);
    return (ShowsUnderwater(Part(shot, 0, 800)) && ShowsUnderwater(Part(shot, 800, 1600))) ||
           Ended();
  })) << ReadFile(output);
  ASSERT_FALSE(Ended()) << ReadFile(output);

  struct Step {
    const char* mode;
    int width, height;
  };
  // Wider and lower, then smaller: a picture left at the old size would leave a strip of
  // the first black, or end short of the second.
  for (const Step& step : {Step{"1024x576", 1024, 576}, Step{"640x480", 640, 480}}) {
    SCOPED_TRACE(step.mode);
    const std::string place = std::to_string(step.width) + "x0";
    ASSERT_EQ(RunXrandr({"--output", "DUMMY0", "--mode", step.mode, "--output", "DUMMY1", "--pos",
                         place}),
              0)
        << ReadFile(dir / "xrandr.out");
    const Place first{0, 0, step.width, step.height}, second{step.width, 0, 800, 600};
    EXPECT_TRUE(WaitUntil([&] {
      return (PlaceOf(x, desktops[0]) == first && PlaceOf(x, desktops[1]) == second) || Ended();
    })) << "the windows are at "
        << PlaceOf(x, desktops[0]) << " and " << PlaceOf(x, desktops[1]) << ": "
        << ReadFile(output);
    ASSERT_FALSE(Ended()) << ReadFile(output);
    const int all = step.width + 800;
    Shot shot;
    EXPECT_TRUE(WaitUntil([&] {
      shot = TakeShot(x, 0, 0, all, 600);
      const Shot monitor = Rows(Part(shot, 0, step.width), 0, step.height);
      return (ShowsUnderwater(monitor) &&
              LitShare(Part(monitor, step.width - 24, step.width)) > 0.9 &&
              LitShare(Rows(monitor, step.height - 24, step.height)) > 0.9 &&
              ShowsUnderwater(Part(shot, step.width, all))) ||
             Ended();
    })) << "the scene does not fill the monitor's new size: "
        << ReadFile(output);
    SaveShot(shot, dir / (std::string("mode-") + step.mode + ".ppm"));
  }
  ASSERT_FALSE(Ended()) << ReadFile(output);
  kill(player.pid, SIGTERM);
  EXPECT_EQ(WaitFor(player.pid), 0) << ReadFile(output);
  EXPECT_EQ(Occurrences(ReadFile(output), "X error"), 0u) << ReadFile(output);
}

// A playlist's scenes, one each on the two monitors, as the saver plays them.
TEST_F(WallpaperOnTwoMonitors, PlaysADifferentSceneOnEachMonitorWhenAsked) {
  StartWallpaper({"--document", VISTRELLO_SCENES_DIR "/matrixcode.vistrello", "--document",
                  VISTRELLO_SCENES_DIR "/default.vistrello", "--monitors", "different"});
  const std::vector<Window> desktops = WaitForDesktops();
  ASSERT_EQ(desktops.size(), 2u) << ReadFile(output) << monitors;
  Look code, underwater;
  EXPECT_TRUE(WaitUntil([&] {
    code = LookAt(x, desktops[0], 800, 600);
    underwater = LookAt(x, desktops[1], 800, 600);
    return (code.lit < 0.5 && code.green > 0.005 && underwater.lit > 0.9 &&
            underwater.blueOverRed > 30) ||
           Ended();
  })) << "the first monitor: lit "
      << code.lit << ", green " << code.green << "; the second: lit " << underwater.lit
      << ", blue over red " << underwater.blueOverRed << "\n"
      << ReadFile(output);
  ASSERT_FALSE(Ended()) << ReadFile(output);
  kill(player.pid, SIGTERM);
  EXPECT_EQ(WaitFor(player.pid), 0) << ReadFile(output);
}

// The command line's own answers, with no display at all.
class PlayerCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = std::filesystem::temp_directory_path() /
              ("vistrello-command-line-test-" + std::to_string(getpid()) + ".txt");
  }
  void TearDown() override { std::filesystem::remove(output_); }

  // The exit status and the output of the player run with `switches`.
  std::pair<std::optional<int>, std::string> Run(
      const std::vector<std::string>& switches,
      const std::string& program = VISTRELLO_PLAYER_PATH) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), switches.begin(), switches.end());
    const pid_t pid = Spawn(args, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", LeakCheckOff()},
                            output_.string());
    if (pid <= 0) return {std::nullopt, "cannot start the player"};
    const std::optional<int> status = WaitFor(pid);
    if (!status) Stop(pid);
    return {status, ReadFile(output_)};
  }

  std::filesystem::path output_;
};

TEST_F(PlayerCommandLine, HelpAndVersionPrintAndEnd) {
  const auto [helpStatus, help] = Run({"--help"});
  EXPECT_EQ(helpStatus, 0);
  EXPECT_NE(help.find("Usage: vistrello"), std::string::npos) << help;
  const auto [versionStatus, version] = Run({"--version"});
  EXPECT_EQ(versionStatus, 0);
  EXPECT_EQ(version.rfind("vistrello ", 0), 0u) << version;
}

TEST_F(PlayerCommandLine, SaverModesWithoutADisplayEndAtOnceWithStatus1) {
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"/s"}, {"/t"}, {"/p", "4242"}, {"-root"}}) {
    const auto [status, output] = Run(switches);
    EXPECT_EQ(status, 1) << switches[0];
    EXPECT_NE(output.find("DISPLAY"), std::string::npos) << output;
  }
}

#ifdef VISTRELLO_TOOL_PATH
TEST_F(PlayerCommandLine, ToolPlayWithoutADisplaySaysWhatThePlayerSays) {
  const auto [status, output] = Run({"play"}, VISTRELLO_TOOL_PATH);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output,
            "vistrello-tool play: there is no display to draw on: neither DISPLAY nor "
            "WAYLAND_DISPLAY is set\n");
}
#endif

}  // namespace

// The player in real windows: a private Xvfb server, the player started as a
// user's screen-saver daemon would start it, and the pixels it puts on the
// screen read back through X11.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  // The environment, with the variables `extraEnv` sets replaced.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : extraEnv) replaced |= extra.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The exit status once the process ends within `limit`, else nothing.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Share of the pixels of `window` (or its area in the root window) that are
// not black, and the mean blue minus the mean red of those pixels.
struct Look {
  double lit = 0;
  double blueOverRed = 0;
};

Look LookAt(Display* display, Window window, int width, int height) {
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  long lit = 0;
  double blue = 0, red = 0;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      const unsigned long p = XGetPixel(image, x, y);
      const double r = static_cast<double>((p >> 16) & 0xFF), b = static_cast<double>(p & 0xFF);
      if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 30) {
        ++lit;
        blue += b;
        red += r;
      }
    }
  }
  XDestroyImage(image);
  const double samples = static_cast<double>((width / 2) * (height / 2));
  return {static_cast<double>(lit) / samples, lit ? (blue - red) / static_cast<double>(lit) : 0};
}

class PlayerWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Xvfb picks a free display itself and writes its number to the pipe, so
    // tests running side by side never race for one.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp"},
                    {});
    close(fds[1]);
    ASSERT_GT(server_, 0) << "Xvfb is not installed (scripts/setup.sh installs it)";
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not say which display it took";
    displayName_ = ":" + number;
    display_ = XOpenDisplay(displayName_.c_str());
    ASSERT_NE(display_, nullptr) << "Xvfb did not start on " << displayName_;
    config_ = std::filesystem::temp_directory_path() /
              ("vistrello-window-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(config_);
  }

  void TearDown() override {
    Stop(player_);
    if (display_ != nullptr) XCloseDisplay(display_);
    Stop(server_);
    std::filesystem::remove_all(config_);
  }

  pid_t StartPlayer(const std::vector<std::string>& switches) {
    std::vector<std::string> args = {VISTRELLO_PLAYER_PATH};
    args.insert(args.end(), switches.begin(), switches.end());
    // In a sanitized build the player's exit would report what the X11, D-Bus
    // and driver libraries keep until the end (unloaded by then, so the
    // suppressions cannot name them); our own code's leaks are checked by the
    // other tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") +
                                    (asan != nullptr ? std::string(asan) + ":" : "") +
                                    "detect_leaks=0";
    player_ = Spawn(
        args, {"DISPLAY=" + displayName_, "XDG_CONFIG_HOME=" + config_.string(), asanOptions});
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

  // Waits for the player's windows to appear, then for two seconds of frames.
  std::vector<Window> WaitForTopLevelsThenFrames() {
    std::vector<Window> windows;
    for (int i = 0; i < 100 && windows.empty(); ++i) {
      std::this_thread::sleep_for(50ms);
      windows = MappedTopLevels();
    }
    if (!windows.empty()) std::this_thread::sleep_for(2s);
    return windows;
  }

  std::string displayName_;
  pid_t server_ = -1;
  pid_t player_ = -1;
  Display* display_ = nullptr;
  std::filesystem::path config_;
};

TEST_F(PlayerWindows, PreviewDrawsTheSceneInsideTheGivenWindowAndEndsWithIt) {
  const Window host =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 320, 200, 0, 0, 0);
  XMapWindow(display_, host);
  XSync(display_, False);
  ASSERT_GT(StartPlayer({"/p", std::to_string(host)}), 0);
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(WaitFor(player_, 0ms)) << "the preview ended by itself";
  const Look look = LookAt(display_, host, 320, 200);
  EXPECT_GT(look.lit, 0.9) << "the preview window stays black";
  EXPECT_GT(look.blueOverRed, 30) << "the underwater scene is blue";

  XDestroyWindow(display_, host);
  XSync(display_, False);
  EXPECT_EQ(WaitFor(player_, 5s), 0) << "the preview outlives its window";
}

TEST_F(PlayerWindows, TestWindowShowsTheSceneUntilItIsClosed) {
  ASSERT_GT(StartPlayer({"/t"}), 0);
  const std::vector<Window> windows = WaitForTopLevelsThenFrames();
  ASSERT_EQ(windows.size(), 1u);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display_, windows[0], &a));
  EXPECT_EQ(a.width, 600);
  EXPECT_EQ(a.height, 400);
  const Look look = LookAt(display_, windows[0], a.width, a.height);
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
  EXPECT_EQ(WaitFor(player_, 5s), 0) << "closing the test window does not end it";
}

TEST_F(PlayerWindows, FullScreenCoversTheDisplayAndEndsOnTheSixthMouseMovement) {
  ASSERT_GT(StartPlayer({"/s"}), 0);
  ASSERT_EQ(WaitForTopLevelsThenFrames().size(), 1u);
  const Look look = LookAt(display_, DefaultRootWindow(display_), 800, 600);
  EXPECT_GT(look.lit, 0.9) << "the full-screen window does not cover the display";
  EXPECT_GT(look.blueOverRed, 30);

  for (int i = 0; i < 8 && !WaitFor(player_, 0ms); ++i) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 100 + i * 37, 300);
    XSync(display_, False);
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_EQ(WaitFor(player_, 5s), 0) << "mouse movement does not end the full-screen saver";
}

}  // namespace

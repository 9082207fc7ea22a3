// The full-screen saver under a private headless sway: a layer surface per output on the
// overlay layer, above a window and the bar, ended by a key of a virtual keyboard; an output
// that appears while it runs gets a surface of its own, and one that goes takes its surface.
// What the outputs show is read back with grim (wlr-screencopy).
//
// The live wallpaper on the background layer: held (no frames, no CPU) while a full-screen
// window is on its output or the compositor stops asking for its frames (the saver's overlay
// over it), on that output alone, and drawing again after; drawing under a full-screen window
// that sway lists on its output while that window's workspace is not shown; a scene per
// output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_sway.h"
#include "tests/support/process_cpu.h"

namespace {

using namespace std::chrono_literals;
using vistrello::testing::EndProcess;
using vistrello::testing::HeadlessSway;
using vistrello::testing::HeadlessSwayOptions;
using vistrello::testing::SpawnProgram;
using vistrello::testing::WaitForProcess;

// Generous: a slow or busy machine makes the test slower, never red. Every wait polls for its
// condition and ends as soon as it holds.
constexpr std::chrono::seconds kPatience{120};

bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / program)) return true;
  return false;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A picture of one output, rows top first, bytes R, G, B.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// Share of the lit pixels of a band of rows, and the mean blue minus the mean red of those.
struct Look {
  double lit = 0;
  double blueOverRed = 0;
  double green = 0;  // share of the pixels that are clearly green (the code scene's)
};

Look LookAt(const Shot& shot, int top, int bottom) {
  long lit = 0, samples = 0, green = 0;
  double blue = 0, red = 0;
  for (int y = std::max(0, top); y < std::min(bottom, shot.height); y += 2) {
    for (int x = 0; x < shot.width; x += 2) {
      const unsigned char* p = &shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3];
      ++samples;
      if (p[0] + p[1] + p[2] > 30) {
        ++lit;
        red += p[0];
        blue += p[2];
      }
      if (p[1] > p[0] + 40 && p[1] > p[2] + 40) ++green;
    }
  }
  if (samples == 0) return {};
  return {static_cast<double>(lit) / static_cast<double>(samples),
          lit ? (blue - red) / static_cast<double>(lit) : 0,
          static_cast<double>(green) / static_cast<double>(samples)};
}

// The digits at `at` in `text`.
std::string DigitsAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(at, end - at);
}

// The protocol log's id of the wl_surface the player made a layer surface of on `output`:
// "wl_output@O.name("HEADLESS-1")", then "get_layer_surface(new id ...@L, wl_surface@S,
// wl_output@O, ...".
std::optional<std::string> SurfaceOn(const std::string& log, const std::string& output) {
  const std::size_t named = log.find(".name(\"" + output + "\")");
  if (named == std::string::npos) return std::nullopt;
  const std::size_t object = log.rfind("wl_output@", named);
  if (object == std::string::npos) return std::nullopt;
  const std::string outputId = DigitsAt(log, object + 10);
  for (std::size_t at = log.find("get_layer_surface(new id"); at != std::string::npos;
       at = log.find("get_layer_surface(new id", at + 1)) {
    const std::size_t surface = log.find(", wl_surface@", at);
    if (surface == std::string::npos) break;
    const std::string surfaceId = DigitsAt(log, surface + 13);
    const std::string rest = ", wl_surface@" + surfaceId + ", wl_output@" + outputId + ",";
    if (log.compare(surface, rest.size(), rest) == 0) return surfaceId;
  }
  return std::nullopt;
}

// How many commits went to the surface after `from` in the log: its frames, and the commits
// that ask for nothing but a frame callback.
std::size_t CommitsAfter(const std::string& log, const std::string& surface, std::size_t from) {
  if (from == std::string::npos || from > log.size()) return 0;
  return Count(log.substr(from), "-> wl_surface@" + surface + ".commit()");
}

// How many frames went out on the surface after `from` in the log: each has a buffer of its
// own.
std::size_t FramesAfter(const std::string& log, const std::string& surface, std::size_t from) {
  if (from == std::string::npos || from > log.size()) return 0;
  return Count(log.substr(from), "-> wl_surface@" + surface + ".attach(wl_buffer@");
}

// Whether two pictures of the same output differ in more than a few pixels below the bar.
bool Differ(const Shot& a, const Shot& b) {
  if (a.width != b.width || a.height != b.height) return true;
  long differing = 0, samples = 0;
  for (int y = 20; y < a.height; y += 2) {
    for (int x = 0; x < a.width; x += 2) {
      const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
      ++samples;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a.rgb[at + c] - b.rgb[at + c]) > 8) {
          ++differing;
          break;
        }
      }
    }
  }
  return samples > 0 && differing * 1000 > samples;
}

class LayerShellSaver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vistrello-layer-shell-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (player_ > 0) EndProcess(player_);
    if (window_ > 0) EndProcess(window_);
    if (keyboard_ > 0) EndProcess(keyboard_);
    if (saver_ > 0) EndProcess(saver_);
    sway_.reset();
    std::filesystem::remove_all(dir_);
  }

  // False (the test skips) where no compositor can be started.
  bool StartSway(int outputs, const std::string& extraConfig = {}) {
    HeadlessSwayOptions options;
    options.outputs = outputs;
    options.extraConfig = extraConfig;
    options.patience = kPatience;
    sway_ = std::make_unique<HeadlessSway>(options);
    if (!sway_->running()) skipReason_ = "no compositor: " + sway_->error();
    return sway_->running();
  }

  std::vector<std::string> Env(std::vector<std::string> more = {}) {
    std::vector<std::string> env = sway_->ClientEnvironment();
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // The environment of a player: the test's own settings and cache; with `protocolLog`, its
  // output has its Wayland requests and events too.
  std::vector<std::string> PlayerEnv(bool protocolLog, std::vector<std::string> more = {}) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    more.insert(more.end(),
                {protocolLog ? "WAYLAND_DEBUG=client" : "WAYLAND_DEBUG",
                 "XDG_CONFIG_HOME=" + dir_.string(), "XDG_CACHE_HOME=" + dir_.string(),
                 std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                     "detect_leaks=0"});
    return Env(std::move(more));
  }

  // The player's full-screen saver, as a user or an idle daemon starts it.
  void StartPlayer(bool protocolLog = false, const std::string& mode = "/s") {
    player_ = SpawnProgram({VISTRELLO_PLAYER_PATH, mode}, PlayerEnv(protocolLog),
                           (dir_ / "player.out").string());
    ASSERT_GT(player_, 0);
  }

  // The live wallpaper, with its reports of what it holds (and its protocol log, with
  // `protocolLog`).
  void StartWallpaper(const std::vector<std::string>& more = {}, bool protocolLog = false) {
    std::vector<std::string> args = {VISTRELLO_PLAYER_PATH, "--wallpaper"};
    args.insert(args.end(), more.begin(), more.end());
    player_ = SpawnProgram(args, PlayerEnv(protocolLog, {"VISTRELLO_DEBUG_OPTIONS=1"}),
                           (dir_ / "player.out").string());
    ASSERT_GT(player_, 0);
  }

  std::string PlayerOutput() { return ReadFile(dir_ / "player.out"); }

  // Waits until the player's output says `what` (true), or it has ended.
  bool WaitForReport(const std::string& what) {
    return WaitUntil([&] {
             return PlayerOutput().find(what) != std::string::npos || WaitForProcess(player_, 0ms);
           }) &&
           PlayerOutput().find(what) != std::string::npos;
  }

  // Waits until the wallpaper shows its scene under the bar on `output`.
  bool WaitForWallpaperOn(const std::string& output, Shot* shot) {
    return WaitUntil([&] {
      if (WaitForProcess(player_, 0ms) || !Screenshot(output, shot)) return false;
      const Look bar = LookAt(*shot, 0, 20), rest = LookAt(*shot, 20, shot->height);
      return bar.blueOverRed < -50 && rest.lit > 0.9 && rest.blueOverRed > 30;
    });
  }

  // A terminal window, on the focused output; false when there is no foot.
  bool StartWindow() {
    if (!OnPath("foot")) return false;
    window_ = SpawnProgram({"foot"}, Env({"LC_ALL=C.UTF-8", "HOME=" + dir_.string()}),
                           (dir_ / "foot.out").string());
    return WaitUntil([&] {
      std::string tree;
      return sway_->Message({"-t", "get_tree"}, &tree) == 0 &&
             tree.find("\"app_id\": \"foot\"") != std::string::npos;
    });
  }

  // What the compositor says of the player's layer surfaces.
  std::size_t OverlaySurfacesMade() {
    return Count(sway_->Log(), "new layer surface: namespace vistrello layer 3");
  }
  std::size_t SurfacesDestroyed() {
    return Count(sway_->Log(), "Layer surface destroyed (vistrello)");
  }

  bool Screenshot(const std::string& output, Shot* shot) {
    const std::filesystem::path file = dir_ / (output + ".ppm");
    std::filesystem::remove(file);
    const pid_t grim = SpawnProgram({"grim", "-t", "ppm", "-o", output, file.string()}, Env(),
                                    (dir_ / "grim.out").string());
    if (grim <= 0 || WaitForProcess(grim, kPatience) != 0) return false;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> shot->width >> shot->height >> max;
    in.get();
    if (magic != "P6" || max != 255 || shot->width <= 0 || shot->height <= 0 ||
        shot->width > 8192 || shot->height > 8192)
      return false;
    shot->rgb.resize(static_cast<std::size_t>(shot->width) * shot->height * 3);
    in.read(reinterpret_cast<char*>(shot->rgb.data()),
            static_cast<std::streamsize>(shot->rgb.size()));
    return static_cast<std::size_t>(in.gcount()) == shot->rgb.size();
  }

  // Waits until the output shows the scene all over: the bar's band at the top as well as the
  // rest. The picture is the last one taken.
  bool WaitForSceneOn(const std::string& output, Shot* shot) {
    return WaitUntil([&] {
      if (WaitForProcess(player_, 0ms)) return true;
      if (!Screenshot(output, shot)) return false;
      const Look bar = LookAt(*shot, 0, 20), rest = LookAt(*shot, 20, shot->height);
      return bar.lit > 0.9 && bar.blueOverRed > 30 && rest.lit > 0.9 && rest.blueOverRed > 30;
    });
  }

  std::string Diagnostics() {
    const std::string log = sway_ ? sway_->Log() : std::string();
    return "player: " + ReadFile(dir_ / "player.out") +
           "\nsway (end): " + (log.size() > 4000 ? log.substr(log.size() - 4000) : log);
  }

  std::filesystem::path dir_;
  std::unique_ptr<HeadlessSway> sway_;
  std::string skipReason_;
  pid_t player_ = -1;
  pid_t window_ = -1;
  pid_t keyboard_ = -1;
  pid_t saver_ = -1;  // a saver over the wallpaper
};

TEST_F(LayerShellSaver, CoversEveryOutputAboveTheBarAndAWindowUntilAKey) {
  if (!StartSway(2)) GTEST_SKIP() << skipReason_;
  ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
  ASSERT_TRUE(OnPath("wtype")) << "wtype is missing (scripts/setup.sh installs it)";
  // The bar (red) is up on the first output before the saver starts.
  Shot before;
  ASSERT_TRUE(WaitUntil([&] {
    return Screenshot("HEADLESS-1", &before) && LookAt(before, 0, 20).lit > 0.9 &&
           LookAt(before, 0, 20).blueOverRed < -50;
  })) << "swaybar never showed: "
      << Diagnostics();
  // A keyboard, as a session has: the headless compositor has none of its own, and sway gives
  // the keyboard to a surface only while it has one. wtype's virtual keyboard stays while it
  // waits to type (it is ended before then).
  keyboard_ = SpawnProgram({"wtype", "-s", "3600000", "-k", "space"}, Env(),
                           (dir_ / "keyboard.out").string());
  ASSERT_TRUE(WaitUntil([&] {
    return Count(sway_->Log(), "adding virtual keyboard") >= 1 || WaitForProcess(keyboard_, 0ms);
  })) << ReadFile(dir_ / "keyboard.out");
  ASSERT_FALSE(WaitForProcess(keyboard_, 0ms)) << ReadFile(dir_ / "keyboard.out");
  // A window fills the first output's workspace.
  if (OnPath("foot")) {
    window_ = SpawnProgram({"foot"}, Env({"LC_ALL=C.UTF-8", "HOME=" + dir_.string()}),
                           (dir_ / "foot.out").string());
    ASSERT_TRUE(WaitUntil([&] {
      std::string tree;
      return sway_->Message({"-t", "get_tree"}, &tree) == 0 &&
             tree.find("\"app_id\": \"foot\"") != std::string::npos;
    })) << ReadFile(dir_ / "foot.out");
  }

  StartPlayer();
  ASSERT_TRUE(WaitUntil([&] { return OverlaySurfacesMade() >= 2 || WaitForProcess(player_, 0ms); }))
      << Diagnostics();
  ASSERT_FALSE(WaitForProcess(player_, 0ms)) << Diagnostics();
  EXPECT_EQ(OverlaySurfacesMade(), 2u);
  for (const std::string output : {"HEADLESS-1", "HEADLESS-2"}) {
    Shot shot;
    EXPECT_TRUE(WaitForSceneOn(output, &shot)) << output << ": " << Diagnostics();
    EXPECT_GT(LookAt(shot, 0, 20).blueOverRed, 30) << output << ": the bar is over the saver";
    EXPECT_GT(LookAt(shot, 20, shot.height).blueOverRed, 30) << output;
  }

  // A key of a virtual keyboard reaches the saver's surface and ends it.
  const pid_t key = SpawnProgram({"wtype", "-k", "space"}, Env(), (dir_ / "wtype.out").string());
  EXPECT_EQ(WaitForProcess(key, kPatience), 0) << ReadFile(dir_ / "wtype.out");
  EXPECT_EQ(WaitForProcess(player_, kPatience), 0) << Diagnostics();
  EXPECT_TRUE(WaitUntil([&] { return SurfacesDestroyed() >= 2; })) << Diagnostics();
}

TEST_F(LayerShellSaver, TheWallpaperIsABackgroundSurfaceUnderTheBarAndAWindow) {
  if (!StartSway(1)) GTEST_SKIP() << skipReason_;
  ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
  StartPlayer(false, "--wallpaper");
  ASSERT_TRUE(WaitUntil([&] {
    return Count(sway_->Log(), "new layer surface: namespace vistrello layer 0") >= 1 ||
           WaitForProcess(player_, 0ms);
  })) << Diagnostics();
  ASSERT_FALSE(WaitForProcess(player_, 0ms)) << Diagnostics();
  EXPECT_EQ(OverlaySurfacesMade(), 0u) << "the wallpaper is an overlay";
  // The scene under the bar: the bar (red) stays at the top, the scene below it.
  Shot shot;
  EXPECT_TRUE(WaitUntil([&] {
    if (WaitForProcess(player_, 0ms) || !Screenshot("HEADLESS-1", &shot)) return false;
    const Look bar = LookAt(shot, 0, 20), rest = LookAt(shot, 20, shot.height);
    return bar.blueOverRed < -50 && rest.lit > 0.9 && rest.blueOverRed > 30;
  })) << Diagnostics();
  // A window over it hides it, and the wallpaper goes on under it.
  if (OnPath("foot")) {
    window_ = SpawnProgram({"foot"}, Env({"LC_ALL=C.UTF-8", "HOME=" + dir_.string()}),
                           (dir_ / "foot.out").string());
    EXPECT_TRUE(WaitUntil([&] {
      if (!Screenshot("HEADLESS-1", &shot)) return false;
      return LookAt(shot, 20, shot.height).blueOverRed < 10;
    })) << "the window does not show over the wallpaper: "
        << Diagnostics();
    EXPECT_FALSE(WaitForProcess(player_, 0ms)) << Diagnostics();
  }
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitForProcess(player_, kPatience), 0) << Diagnostics();
}

TEST_F(LayerShellSaver, AnOutputThatAppearsGetsASurfaceOfItsOwn) {
  if (!StartSway(1)) GTEST_SKIP() << skipReason_;
  StartPlayer();
  ASSERT_TRUE(WaitUntil([&] { return OverlaySurfacesMade() >= 1 || WaitForProcess(player_, 0ms); }))
      << Diagnostics();
  Shot shot;
  ASSERT_TRUE(WaitForSceneOn("HEADLESS-1", &shot)) << Diagnostics();
  ASSERT_EQ(sway_->Message({"create_output"}), 0);
  ASSERT_TRUE(sway_->WaitForOutputs(2));
  EXPECT_TRUE(WaitUntil([&] { return OverlaySurfacesMade() >= 2 || WaitForProcess(player_, 0ms); }))
      << Diagnostics();
  EXPECT_TRUE(WaitForSceneOn("HEADLESS-2", &shot)) << Diagnostics();
  EXPECT_FALSE(WaitForProcess(player_, 0ms)) << Diagnostics();
  // The first output goes on showing the scene.
  EXPECT_TRUE(WaitForSceneOn("HEADLESS-1", &shot)) << Diagnostics();
}

// An output of scale 2 is 400 by 300 in the compositor's layout: the saver's surface draws
// its 800 by 600 pixels, not a picture half the size blown up.
TEST_F(LayerShellSaver, AScaledOutputIsDrawnAtItsPixelSize) {
  if (!StartSway(1, "output HEADLESS-1 scale 2")) GTEST_SKIP() << skipReason_;
  StartPlayer(true);
  Shot shot;
  ASSERT_TRUE(WaitForSceneOn("HEADLESS-1", &shot)) << Diagnostics();
  EXPECT_EQ(shot.width, 800);
  EXPECT_EQ(shot.height, 600);
  EndProcess(player_);
  const std::string log = ReadFile(dir_ / "player.out");
  EXPECT_NE(log.find(".set_buffer_scale(2)"), std::string::npos);
  EXPECT_NE(log.find(", 0, 800, 600, 3200,"), std::string::npos) << "no buffer of 800 by 600";
  EXPECT_EQ(log.find(", 0, 400, 300,"), std::string::npos) << "a buffer of the layout's size";
}

TEST_F(LayerShellSaver, AnOutputThatGoesTakesItsSurfaceAndTheSaverGoesOn) {
  if (!StartSway(2)) GTEST_SKIP() << skipReason_;
  StartPlayer();
  ASSERT_TRUE(WaitUntil([&] { return OverlaySurfacesMade() >= 2 || WaitForProcess(player_, 0ms); }))
      << Diagnostics();
  ASSERT_EQ(sway_->Message({"output", "HEADLESS-2", "disable"}), 0);
  const std::vector<std::string> active = sway_->ActiveOutputs();
  if (std::find(active.begin(), active.end(), "HEADLESS-2") != active.end()) {
    // wlroots 0.15 (Debian 12's sway 1.7) cannot turn a headless output off, and that sway has
    // no command that unplugs one.
    GTEST_SKIP() << "this compositor cannot take an output away";
  }
  EXPECT_TRUE(WaitUntil([&] { return SurfacesDestroyed() >= 1; })) << Diagnostics();
  EXPECT_FALSE(WaitForProcess(player_, 0ms))
      << "the saver ended with one output: " << Diagnostics();
  Shot shot;
  EXPECT_TRUE(WaitForSceneOn("HEADLESS-1", &shot)) << Diagnostics();
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Sway tiles its windows and has no maximised state to give a foreign toplevel (its
// "maximize" request is ignored): a full-screen window is what covers an output there. The
// maximised and minimised states are tested on the events themselves (toplevel_cover_test).
TEST_F(LayerShellSaver, AFullScreenWindowHoldsTheWallpaperUntilItLeavesFullScreen) {
  if (!StartSway(1)) GTEST_SKIP() << skipReason_;
  if (!OnPath("foot")) GTEST_SKIP() << "foot is missing (scripts/setup.sh installs it)";
  ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
  StartWallpaper({}, true);
  Shot shot;
  ASSERT_TRUE(WaitForWallpaperOn("HEADLESS-1", &shot)) << Diagnostics();
  ASSERT_TRUE(StartWindow()) << ReadFile(dir_ / "foot.out");
  const std::optional<std::string> surface = SurfaceOn(PlayerOutput(), "HEADLESS-1");
  ASSERT_TRUE(surface) << "no layer surface on HEADLESS-1 in the protocol log";

  ASSERT_EQ(sway_->Message({"[app_id=foot]", "fullscreen", "enable"}), 0);
  ASSERT_TRUE(WaitForReport("vistrello: held after")) << Diagnostics();
  EXPECT_NE(PlayerOutput().find("HEADLESS-1 hidden: a full-screen or maximised window covers it"),
            std::string::npos)
      << Diagnostics();
  const std::size_t heldAt = PlayerOutput().find("vistrello: held after");
  // A second's measure while held: no frame goes out and the process only waits.
  const double cpuBefore = vistrello::testing::ProcessCpuSeconds(player_);
  const auto start = std::chrono::steady_clock::now();
  WaitUntil([&] {
    return std::chrono::steady_clock::now() - start >= 1s || WaitForProcess(player_, 0ms);
  });
  const double cpu = vistrello::testing::ProcessCpuSeconds(player_) - cpuBefore;
  ASSERT_FALSE(WaitForProcess(player_, 0ms)) << Diagnostics();
  // At most the one commit that asks for a frame callback, which the compositor does not
  // answer while the window is shown.
  EXPECT_EQ(FramesAfter(PlayerOutput(), *surface, heldAt), 0u) << Diagnostics();
  EXPECT_LE(CommitsAfter(PlayerOutput(), *surface, heldAt), 1u) << Diagnostics();
  EXPECT_LT(cpu, 0.05) << "CPU seconds used in a second held";
  EXPECT_EQ(PlayerOutput().find("drawing again"), std::string::npos) << Diagnostics();

  ASSERT_EQ(sway_->Message({"[app_id=foot]", "fullscreen", "disable"}), 0);
  ASSERT_TRUE(WaitForReport("vistrello: drawing again after")) << Diagnostics();
  EXPECT_NE(PlayerOutput().find("HEADLESS-1 shown again"), std::string::npos);
  const std::size_t againAt = PlayerOutput().find("vistrello: drawing again after");
  EXPECT_TRUE(WaitUntil([&] { return FramesAfter(PlayerOutput(), *surface, againAt) >= 5; }))
      << Diagnostics();
  // Ended at once, as a session's end does.
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitForProcess(player_, 10s), 0) << Diagnostics();
}

// Sway counts a window as on its output while the window's workspace is not shown: a
// full-screen window on another workspace is listed on the output as if it covered it. The
// compositor answers the wallpaper's frames while it shows it, and that has the last word.
TEST_F(LayerShellSaver, AFullScreenWindowOnAWorkspaceNotShownLeavesTheWallpaperDrawing) {
  if (!StartSway(1)) GTEST_SKIP() << skipReason_;
  if (!OnPath("foot")) GTEST_SKIP() << "foot is missing (scripts/setup.sh installs it)";
  ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
  StartWallpaper({}, true);
  Shot shot;
  ASSERT_TRUE(WaitForWallpaperOn("HEADLESS-1", &shot)) << Diagnostics();
  const std::optional<std::string> surface = SurfaceOn(PlayerOutput(), "HEADLESS-1");
  ASSERT_TRUE(surface) << "no layer surface on HEADLESS-1 in the protocol log";
  const auto reports = [&](const std::string& what) { return Count(PlayerOutput(), what); };
  const auto waitForReports = [&](const std::string& what, std::size_t count) {
    return WaitUntil([&] { return reports(what) >= count || WaitForProcess(player_, 0ms); }) &&
           reports(what) >= count;
  };

  // A full-screen window on the second workspace, shown: held.
  ASSERT_EQ(sway_->Message({"workspace", "2"}), 0);
  ASSERT_TRUE(StartWindow()) << ReadFile(dir_ / "foot.out");
  ASSERT_EQ(sway_->Message({"[app_id=foot]", "fullscreen", "enable"}), 0);
  ASSERT_TRUE(waitForReports("vistrello: held after", 1)) << Diagnostics();
  EXPECT_EQ(reports("HEADLESS-1 hidden: a full-screen or maximised window covers it"), 1u)
      << Diagnostics();

  // The first workspace: the wallpaper is in view, and draws within a couple of seconds
  // (ten allow for a busy machine).
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("shown for the " + std::to_string(round) + ". time");
    ASSERT_EQ(sway_->Message({"workspace", "1"}), 0);
    const auto shownAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForReports("vistrello: drawing again after", round)) << Diagnostics();
    EXPECT_LT(std::chrono::steady_clock::now() - shownAt, 10s);
    const std::size_t againAt = PlayerOutput().rfind("vistrello: drawing again after");
    EXPECT_TRUE(WaitUntil([&] { return FramesAfter(PlayerOutput(), *surface, againAt) >= 10; }))
        << Diagnostics();
    // What the output shows moves on.
    Shot before, after;
    ASSERT_TRUE(WaitForWallpaperOn("HEADLESS-1", &before)) << Diagnostics();
    EXPECT_TRUE(WaitUntil([&] {
      return WaitForWallpaperOn("HEADLESS-1", &after) && Differ(before, after);
    })) << Diagnostics();

    // Back to the window's workspace: the compositor asks for no frames, and it is held again.
    ASSERT_EQ(sway_->Message({"workspace", "2"}), 0);
    ASSERT_TRUE(waitForReports("vistrello: held after", round + 1)) << Diagnostics();
    EXPECT_EQ(reports("HEADLESS-1 hidden: the compositor has stopped asking for its frames"),
              static_cast<std::size_t>(round))
        << Diagnostics();
    const std::size_t heldAt = PlayerOutput().rfind("vistrello: held after");
    const double cpuBefore = vistrello::testing::ProcessCpuSeconds(player_);
    const auto start = std::chrono::steady_clock::now();
    WaitUntil([&] {
      return std::chrono::steady_clock::now() - start >= 1s || WaitForProcess(player_, 0ms);
    });
    const double cpu = vistrello::testing::ProcessCpuSeconds(player_) - cpuBefore;
    ASSERT_FALSE(WaitForProcess(player_, 0ms)) << Diagnostics();
    EXPECT_EQ(CommitsAfter(PlayerOutput(), *surface, heldAt), 0u) << Diagnostics();
    EXPECT_LT(cpu, 0.05) << "CPU seconds used in a second held";
  }
  // Ended at once while held, as a session's end does.
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitForProcess(player_, 10s), 0) << Diagnostics();
}

// Started while the toplevel list already has a full-screen window on the output, on a
// workspace not shown: the wallpaper draws its first frame, and goes on drawing once the
// compositor answers; shown nothing, it would leave the desktop bare.
TEST_F(LayerShellSaver, AWallpaperStartedWithAFullScreenWindowOnAWorkspaceNotShownDraws) {
  if (!StartSway(1)) GTEST_SKIP() << skipReason_;
  if (!OnPath("foot")) GTEST_SKIP() << "foot is missing (scripts/setup.sh installs it)";
  ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
  ASSERT_EQ(sway_->Message({"workspace", "2"}), 0);
  ASSERT_TRUE(StartWindow()) << ReadFile(dir_ / "foot.out");
  ASSERT_EQ(sway_->Message({"[app_id=foot]", "fullscreen", "enable"}), 0);
  ASSERT_EQ(sway_->Message({"workspace", "1"}), 0);
  StartWallpaper({}, true);
  ASSERT_TRUE(WaitForReport("HEADLESS-1 is shown under the window the compositor lists on it"))
      << Diagnostics();
  const std::optional<std::string> surface = SurfaceOn(PlayerOutput(), "HEADLESS-1");
  ASSERT_TRUE(surface) << "no layer surface on HEADLESS-1 in the protocol log";
  const std::size_t shownAt = PlayerOutput().find("is shown under the window");
  EXPECT_TRUE(WaitUntil([&] { return FramesAfter(PlayerOutput(), *surface, shownAt) >= 10; }))
      << Diagnostics();
  Shot shot;
  EXPECT_TRUE(WaitForWallpaperOn("HEADLESS-1", &shot)) << Diagnostics();

  ASSERT_EQ(sway_->Message({"workspace", "2"}), 0);
  EXPECT_TRUE(WaitForReport("vistrello: held after")) << Diagnostics();
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitForProcess(player_, 10s), 0) << Diagnostics();
}

// Under the saver's overlay the compositor stops asking the wallpaper for frames, and the
// wallpaper waits for the next request without drawing.
TEST_F(LayerShellSaver, TheWallpaperIsHeldWhileTheCompositorAsksForNoFrames) {
  if (!StartSway(1)) GTEST_SKIP() << skipReason_;
  ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
  StartWallpaper();
  Shot shot;
  ASSERT_TRUE(WaitForWallpaperOn("HEADLESS-1", &shot)) << Diagnostics();
  const auto startSaver = [&] {
    return SpawnProgram({VISTRELLO_PLAYER_PATH, "/s"}, PlayerEnv(false),
                        (dir_ / "saver.out").string());
  };
  saver_ = startSaver();
  ASSERT_GT(saver_, 0);
  EXPECT_TRUE(WaitForReport("vistrello: held after"))
      << Diagnostics() << ReadFile(dir_ / "saver.out");
  EXPECT_NE(
      PlayerOutput().find("HEADLESS-1 hidden: the compositor has stopped asking for its frames"),
      std::string::npos)
      << Diagnostics();
  EndProcess(saver_);
  EXPECT_TRUE(WaitForReport("vistrello: drawing again after")) << Diagnostics();
  EXPECT_NE(PlayerOutput().find("HEADLESS-1 shown again"), std::string::npos);
  EXPECT_TRUE(WaitForWallpaperOn("HEADLESS-1", &shot)) << Diagnostics();

  // Held again, and ended while held: nothing waits on the compositor for long.
  const std::size_t reports = Count(PlayerOutput(), "vistrello: held after");
  saver_ = startSaver();
  ASSERT_GT(saver_, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return Count(PlayerOutput(), "vistrello: held after") > reports || WaitForProcess(player_, 0ms);
  })) << Diagnostics();
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitForProcess(player_, 10s), 0) << Diagnostics();
  EndProcess(saver_);
}

TEST_F(LayerShellSaver, AFullScreenWindowHoldsTheWallpaperOfItsOutputOnly) {
  if (!StartSway(2)) GTEST_SKIP() << skipReason_;
  if (!OnPath("foot")) GTEST_SKIP() << "foot is missing (scripts/setup.sh installs it)";
  ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
  StartWallpaper({}, true);
  Shot shot;
  ASSERT_TRUE(WaitForWallpaperOn("HEADLESS-1", &shot)) << Diagnostics();
  ASSERT_TRUE(WaitForWallpaperOn("HEADLESS-2", &shot)) << Diagnostics();
  const std::optional<std::string> left = SurfaceOn(PlayerOutput(), "HEADLESS-1");
  const std::optional<std::string> right = SurfaceOn(PlayerOutput(), "HEADLESS-2");
  ASSERT_TRUE(left && right) << "no layer surface per output in the protocol log";
  ASSERT_EQ(sway_->Message({"focus", "output", "HEADLESS-1"}), 0);
  ASSERT_TRUE(StartWindow()) << ReadFile(dir_ / "foot.out");

  ASSERT_EQ(sway_->Message({"[app_id=foot]", "fullscreen", "enable"}), 0);
  ASSERT_TRUE(WaitForReport("HEADLESS-1 hidden")) << Diagnostics();
  const std::size_t hiddenAt = PlayerOutput().find("HEADLESS-1 hidden");
  // The other output goes on drawing meanwhile; the covered one draws nothing.
  EXPECT_TRUE(WaitUntil([&] { return FramesAfter(PlayerOutput(), *right, hiddenAt) >= 20; }))
      << Diagnostics();
  const std::string log = PlayerOutput();
  EXPECT_EQ(FramesAfter(log, *left, hiddenAt), 0u);
  EXPECT_LE(CommitsAfter(log, *left, hiddenAt), 1u) << "more than the one asking for a frame";
  EXPECT_EQ(log.find("HEADLESS-2 hidden"), std::string::npos);
  EXPECT_EQ(log.find("held after"), std::string::npos) << "every frame is held";

  ASSERT_EQ(sway_->Message({"[app_id=foot]", "fullscreen", "disable"}), 0);
  ASSERT_TRUE(WaitForReport("HEADLESS-1 shown again")) << Diagnostics();
  const std::size_t shownAt = PlayerOutput().find("HEADLESS-1 shown again");
  EXPECT_TRUE(WaitUntil([&] { return FramesAfter(PlayerOutput(), *left, shownAt) >= 5; }))
      << Diagnostics();
  kill(player_, SIGTERM);
  EXPECT_EQ(WaitForProcess(player_, 10s), 0) << Diagnostics();
}

#ifdef VISTRELLO_SCENES_DIR
// Two scenes in turn: the first on both outputs, or one each with --monitors different.
TEST_F(LayerShellSaver, TheWallpaperDrawsItsOwnSceneOnEachOutputWhenAsked) {
  const std::string code = VISTRELLO_SCENES_DIR "/matrixcode.vistrello";
  const std::string underwater = VISTRELLO_SCENES_DIR "/default.vistrello";
  struct Case {
    std::vector<std::string> args;
    bool codeOnTheRight;
  };
  const Case cases[] = {
      {{"--document", code, "--document", underwater}, true},
      {{"--document", code, "--document", underwater, "--monitors", "different"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    if (!StartSway(2)) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(OnPath("grim")) << "grim is missing (scripts/setup.sh installs it)";
    StartWallpaper(c.args);
    ASSERT_TRUE(WaitUntil([&] {
      return Count(sway_->Log(), "new layer surface: namespace vistrello layer 0") >= 2 ||
             WaitForProcess(player_, 0ms);
    })) << Diagnostics();
    EXPECT_EQ(Count(sway_->Log(), "new layer surface: namespace vistrello layer 0"), 2u);
    const auto isCode = [](const Look& look) { return look.lit < 0.5 && look.green > 0.005; };
    const auto isUnderwater = [](const Look& look) {
      return look.lit > 0.9 && look.blueOverRed > 30;
    };
    Shot shot;
    Look look;
    EXPECT_TRUE(WaitUntil([&] {
      if (WaitForProcess(player_, 0ms) || !Screenshot("HEADLESS-1", &shot)) return false;
      look = LookAt(shot, 20, shot.height);
      return isCode(look);
    })) << "HEADLESS-1 does not show the code: lit "
        << look.lit << ", green " << look.green << "; " << Diagnostics();
    EXPECT_TRUE(WaitUntil([&] {
      if (WaitForProcess(player_, 0ms) || !Screenshot("HEADLESS-2", &shot)) return false;
      look = LookAt(shot, 20, shot.height);
      return c.codeOnTheRight ? isCode(look) : isUnderwater(look);
    })) << "HEADLESS-2: lit "
        << look.lit << ", green " << look.green << ", blue over red " << look.blueOverRed << "; "
        << Diagnostics();
    kill(player_, SIGTERM);
    EXPECT_EQ(WaitForProcess(player_, kPatience), 0) << Diagnostics();
    player_ = -1;
    sway_.reset();
  }
}
#endif

}  // namespace

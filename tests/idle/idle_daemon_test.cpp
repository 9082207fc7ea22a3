// vistrello-idle as a user's session runs it: a private Xvfb whose input comes through XTest,
// a private session bus where a test program holds an inhibitor, and a stand-in saver that
// notes its start and its SIGTERM in a file. The daemon's timeout is 2 s; the test waits for
// what it expects with a deadline, never for a fixed time.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_sway.h"
#include "tests/support/private_x_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a busy machine makes the test slower, never red. Every wait ends once its
// condition holds.
constexpr std::chrono::seconds kPatience{120};

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Starts a program with this process's environment changed by `env` ("NAME=value" sets,
// "NAME" removes), its output into `output`.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& output) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : env)
      replaced |= extra.substr(0, extra.find('=')) == entry.substr(0, entry.find('='));
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& extra : env)
    if (extra.find('=') != std::string::npos) entries.push_back(extra);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

// Ends a process it was given when it goes out of scope: SIGTERM, then SIGKILL.
struct Reaper {
  pid_t pid = -1;
  ~Reaper() { Stop(); }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    pid = -1;
  }
};

class IdleDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vistrello-idle-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");

    const vistrello::testing::PrivateXServer x =
        vistrello::testing::StartPrivateXvfb({"-screen", "0", "640x480x24"}, kPatience);
    xvfb_.pid = x.pid;
    if (x.pid <= 0 || x.number.empty()) GTEST_SKIP() << "no X server: " << x.error;
    display_ = XOpenDisplay((":" + x.number).c_str());
    ASSERT_NE(display_, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
    number_ = x.number;

    // A private session bus.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bus_.pid =
        Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
              {}, dir_ / "bus.log");
    close(fds[1]);
    if (bus_.pid <= 0) {
      close(fds[0]);
      GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    }
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, static_cast<int>(kPatience.count() * 1000)) == 1 &&
           read(fds[0], &c, 1) == 1 && c != '\n')
      busAddress_ += c;
    close(fds[0]);
    ASSERT_FALSE(busAddress_.empty()) << "dbus-daemon did not say where it listens";

    // The stand-in saver: notes its start and its SIGTERM.
    saver_ = dir_ / "saver.sh";
    std::ofstream(saver_) << "#!/bin/sh\n"
                             "echo \"started $$\" >> '"
                          << (dir_ / "saver.log").string()
                          << "'\n"
                             "trap 'echo \"ended $$\" >> \""
                          << (dir_ / "saver.log").string()
                          << "\"; exit 0' TERM\n"
                             "while :; do sleep 0.05; done\n";
    fs::permissions(saver_, fs::perms::owner_all);
  }

  void TearDown() override {
    daemon_.Stop();
    if (display_ != nullptr) XCloseDisplay(display_);
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(dir_, ignored);
  }

  void StartDaemon() {
    daemon_.pid =
        Spawn({VISTRELLO_IDLE_PATH, "--timeout", "2", "--saver", saver_.string()},
              {"DISPLAY=:" + number_, "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
               "XDG_CONFIG_HOME=" + (dir_ / "config").string()},
              dir_ / "daemon.log");
    ASSERT_GT(daemon_.pid, 0);
  }

  std::string SaverLog() const { return ReadFile(dir_ / "saver.log"); }
  std::string DaemonLog() const { return ReadFile(dir_ / "daemon.log"); }
  std::size_t Started() const { return Count(SaverLog(), "started"); }
  std::size_t Ended() const { return Count(SaverLog(), "ended"); }
  std::string Logs() const { return "daemon:\n" + DaemonLog() + "saver:\n" + SaverLog(); }

  // A pointer movement through XTest: input as the server counts it.
  void MovePointer() {
    static int x = 10;
    x = x == 10 ? 20 : 10;
    XTestFakeMotionEvent(display_, -1, x, x, CurrentTime);
    XFlush(display_);
  }

  // A connection of its own to the private bus, as a video player would have.
  GDBusConnection* Connect() {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return connection;
  }

  // Waits until the daemon serves the name, then calls Inhibit there; the cookie.
  guint32 Inhibit(GDBusConnection* connection, const char* path) {
    EXPECT_TRUE(WaitUntil([&] {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.ScreenSaver"), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean owned = FALSE;
      if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      return owned == TRUE;
    })) << Logs();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.ScreenSaver", path, "org.freedesktop.ScreenSaver", "Inhibit",
        g_variant_new("(ss)", "test-player", "playing a video"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    guint32 cookie = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &cookie);
      g_variant_unref(reply);
    }
    return cookie;
  }

  // With an inhibitor held: input ends a saver that started before it, and the daemon then
  // finds the user idle for the timeout without starting the saver.
  void ExpectKeptOff() {
    const std::size_t keptOffBefore = Count(DaemonLog(), "kept off");
    MovePointer();
    ASSERT_TRUE(WaitUntil([&] { return Started() == Ended(); })) << Logs();
    const std::size_t started = Started();
    ASSERT_TRUE(WaitUntil([&] { return Count(DaemonLog(), "kept off") > keptOffBefore; }))
        << "the daemon never found the user idle: " << Logs();
    EXPECT_EQ(Started(), started) << "the saver started although an inhibitor is held: " << Logs();
  }

  fs::path dir_;
  fs::path saver_;
  std::string number_;
  std::string busAddress_;
  Display* display_ = nullptr;
  Reaper xvfb_, bus_, daemon_;
};

TEST_F(IdleDaemon, IdlenessStartsTheSaverAndInputEndsIt) {
  StartDaemon();
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(WaitUntil([&] { return Started() == static_cast<std::size_t>(round); }))
        << "round " << round << ": the saver did not start: " << Logs();
    EXPECT_EQ(Ended(), static_cast<std::size_t>(round - 1));
    MovePointer();
    ASSERT_TRUE(WaitUntil([&] { return Ended() == static_cast<std::size_t>(round); }))
        << "round " << round << ": input did not end the saver: " << Logs();
  }
  EXPECT_NE(DaemonLog().find("watching idleness through MIT-SCREEN-SAVER"), std::string::npos)
      << Logs();
}

TEST_F(IdleDaemon, AnInhibitorOverTheBusKeepsTheSaverOff) {
  StartDaemon();
  GDBusConnection* player = Connect();
  ASSERT_NE(player, nullptr);
  const guint32 cookie = Inhibit(player, "/org/freedesktop/ScreenSaver");
  ASSERT_NE(cookie, 0u);
  ExpectKeptOff();
  // Given back: after a new full idle period the saver starts.
  const std::size_t started = Started();
  GVariant* reply = g_dbus_connection_call_sync(
      player, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_TRUE(WaitUntil([&] { return Started() > started; }))
      << "the saver did not start once the inhibitor was given back: " << Logs();
  g_object_unref(player);
}

TEST_F(IdleDaemon, AProgramThatLeavesTheBusGivesItsInhibitorBack) {
  StartDaemon();
  GDBusConnection* player = Connect();
  ASSERT_NE(player, nullptr);
  ASSERT_NE(Inhibit(player, "/ScreenSaver"), 0u);
  ExpectKeptOff();
  const std::size_t started = Started();
  // The player crashes: its connection closes without UnInhibit.
  g_dbus_connection_close_sync(player, nullptr, nullptr);
  g_object_unref(player);
  EXPECT_TRUE(WaitUntil([&] { return Started() > started; }))
      << "the inhibitor outlived its program: " << Logs();
  EXPECT_NE(DaemonLog().find("inhibitor gone with its program: test-player (playing a video)"),
            std::string::npos)
      << Logs();
}

TEST_F(IdleDaemon, TheNameOfAnotherProgramIsLeftToIt) {
  // The desktop's own service owns the name first.
  GDBusConnection* desktop = Connect();
  ASSERT_NE(desktop, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  StartDaemon();
  EXPECT_TRUE(WaitUntil([&] {
    return DaemonLog().find("another program serves") != std::string::npos;
  })) << Logs();
  // The daemon still starts the saver.
  EXPECT_TRUE(WaitUntil([&] { return Started() > 0; })) << Logs();
  g_object_unref(desktop);
}

// Where nothing tells idleness, the daemon says why and ends at once: 1 (the service tries
// again) without a display, 2 (it does not) for an X server without MIT-SCREEN-SAVER.
TEST(IdleDaemonWithout, ADisplayOrAnIdleProtocolEndsAtOnceAndSaysWhy) {
  const vistrello::testing::PrivateXServer x = vistrello::testing::StartPrivateXvfb(
      {"-screen", "0", "320x240x24", "-extension", "MIT-SCREEN-SAVER"}, kPatience);
  Reaper xvfb{x.pid};
  if (x.pid <= 0 || x.number.empty()) GTEST_SKIP() << "no X server: " << x.error;
  const fs::path log = fs::temp_directory_path() /
                       ("vistrello-idle-without-test-" + std::to_string(getpid()) + ".log");
  struct Case {
    std::vector<std::string> env;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"DISPLAY", "WAYLAND_DISPLAY"}, 1, "cannot open the X display"},
      {{"DISPLAY=:" + x.number, "WAYLAND_DISPLAY"}, 2, "no MIT-SCREEN-SAVER extension"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    const pid_t daemon = Spawn({VISTRELLO_IDLE_PATH, "--timeout", "2"}, env, log);
    ASSERT_GT(daemon, 0);
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(daemon, &status, WNOHANG) == daemon; }))
        << ReadFile(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(c.says), std::string::npos) << ReadFile(log);
  }
  fs::remove(log);
}

// Under sway 1.7 (Debian 12), whose idle notification is KDE's org_kde_kwin_idle: the
// compositor says when the seat has been idle for 2 s, and a key from its virtual keyboard
// (wtype) is activity.
TEST(IdleDaemonOnWayland, TheCompositorsIdlenessStartsTheSaverAndAKeyEndsIt) {
  vistrello::testing::HeadlessSwayOptions options;
  options.outputs = 1;
  vistrello::testing::HeadlessSway sway(options);
  if (!sway.running()) GTEST_SKIP() << "no compositor: " << sway.error();
  const fs::path dir =
      fs::temp_directory_path() / ("vistrello-idle-wayland-test-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  const fs::path saver = dir / "saver.sh", saverLog = dir / "saver.log";
  std::ofstream(saver) << "#!/bin/sh\necho \"started $$\" >> '" << saverLog.string()
                       << "'\ntrap 'echo \"ended $$\" >> \"" << saverLog.string()
                       << "\"; exit 0' TERM\nwhile :; do sleep 0.05; done\n";
  fs::permissions(saver, fs::perms::owner_all);
  std::vector<std::string> env = sway.ClientEnvironment();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  const fs::path daemonLog = dir / "daemon.log";
  Reaper daemon{vistrello::testing::SpawnProgram(
      {VISTRELLO_IDLE_PATH, "--timeout", "2", "--saver", saver.string()}, env, daemonLog.string())};
  ASSERT_GT(daemon.pid, 0);
  const auto logs = [&] {
    return "daemon:\n" + ReadFile(daemonLog) + "saver:\n" + ReadFile(saverLog);
  };
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(WaitUntil([&] {
      return Count(ReadFile(saverLog), "started") == static_cast<std::size_t>(round);
    })) << "round "
        << round << ": the saver did not start: " << logs();
    // A key, until the compositor has passed it on (one is enough once the seat is idle).
    ASSERT_TRUE(WaitUntil([&] {
      const pid_t key = vistrello::testing::SpawnProgram({"wtype", "-k", "space"}, env,
                                                         (dir / "wtype.log").string());
      if (key <= 0) return true;
      vistrello::testing::WaitForProcess(key, kPatience);
      return WaitUntil(
          [&] { return Count(ReadFile(saverLog), "ended") == static_cast<std::size_t>(round); },
          2s);
    })) << "round "
        << round << ": a key did not end the saver: " << logs() << ReadFile(dir / "wtype.log");
  }
  EXPECT_NE(ReadFile(daemonLog).find("watching idleness through org_kde_kwin_idle"),
            std::string::npos)
      << logs();
  daemon.Stop();
  fs::remove_all(dir);
}

// The share of an output's pixels (grim's screenshot, as PPM) where the built-in underwater
// scene's blue is well above its red, in the whole output and in its top 40 rows, where the
// bar is; -1 when there is no screenshot.
std::pair<double, double> BlueShare(vistrello::testing::HeadlessSway& sway, const fs::path& dir,
                                    const std::string& output) {
  const fs::path file = dir / (output + ".ppm");
  fs::remove(file);
  const pid_t grim =
      vistrello::testing::SpawnProgram({"grim", "-t", "ppm", "-o", output, file.string()},
                                       sway.ClientEnvironment(), (dir / "grim.log").string());
  if (grim <= 0 || vistrello::testing::WaitForProcess(grim, kPatience) != 0) return {-1, -1};
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  if (magic != "P6" || width <= 0 || height <= 40 || maximum != 255) return {-1, -1};
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  std::size_t blue = 0, blueTop = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      if (p[2] > p[0] + 30) {
        ++blue;
        if (y < 40) ++blueTop;
      }
    }
  return {static_cast<double>(blue) / (width * height),
          static_cast<double>(blueTop) / (width * 40)};
}

// The whole way a sway user gets it: the daemon starts the real player after 2 s of idleness,
// the scene covers both outputs and their bars, and a key ends it.
TEST(IdleDaemonOnWayland, ThePlayerCoversEveryOutputAndAKeyEndsIt) {
  vistrello::testing::HeadlessSwayOptions options;
  options.outputs = 2;
  vistrello::testing::HeadlessSway sway(options);
  if (!sway.running()) GTEST_SKIP() << "no compositor: " << sway.error();
  const fs::path dir =
      fs::temp_directory_path() / ("vistrello-idle-player-test-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  std::vector<std::string> env = sway.ClientEnvironment();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  env.push_back("SDL_AUDIODRIVER=dummy");
  const fs::path daemonLog = dir / "daemon.log";
  Reaper daemon{vistrello::testing::SpawnProgram({VISTRELLO_IDLE_PATH, "--timeout", "2"}, env,
                                                 daemonLog.string())};
  ASSERT_GT(daemon.pid, 0);
  pid_t player = -1;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = ReadFile(daemonLog);
    const std::size_t at = log.find("(process ");
    if (at == std::string::npos) return false;
    player = std::stoi(log.substr(at + 9));
    return true;
  })) << ReadFile(daemonLog)
      << sway.Log();
  EXPECT_NE(ReadFile(daemonLog).find("/player/vistrello"), std::string::npos)
      << "not the player beside the daemon: " << ReadFile(daemonLog);
  for (const std::string output : {"HEADLESS-1", "HEADLESS-2"}) {
    std::pair<double, double> share;
    EXPECT_TRUE(WaitUntil([&] {
      share = BlueShare(sway, dir, output);
      return share.first > 0.9 && share.second > 0.9;
    })) << output
        << ": the scene covers " << share.first << " of the output and " << share.second
        << " of its top rows: " << ReadFile(daemonLog);
  }
  const pid_t key =
      vistrello::testing::SpawnProgram({"wtype", "-k", "space"}, env, (dir / "wtype.log").string());
  ASSERT_GT(key, 0);
  vistrello::testing::WaitForProcess(key, kPatience);
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(player)); }))
      << "a key did not end the player: " << ReadFile(daemonLog);
  daemon.Stop();
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace

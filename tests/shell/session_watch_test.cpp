// The session watch against private buses standing in for the system and session buses, with
// the test as logind and as a screen saver on them, and against a private X server with
// XScreenSaver's daemon, the server's own screen saver and (where the server has it) DPMS.
#include "shell/session_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_session.h"
#include "tests/support/fake_upower.h"
#include "tests/support/private_x_server.h"

// After GoogleTest, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

// POSIX leaves the declaration of `environ` to the program. RunProgram copies it to build the
// environment of the programs it starts.
extern char** environ;

namespace vistrello {
namespace {

using namespace std::chrono_literals;

using testing::ConnectToBus;
using testing::FakeLogind;
using testing::FakeScreenSaver;
using testing::PrivateSystemBus;

// Generous on purpose: it bounds only a wait that fails, since the waits below return as soon as
// the expected state shows.
constexpr std::chrono::seconds kPatience{60};

// After a change, waits as the frame loop does: on WaitFd, then Held(), until Held() says
// `expected` (true). False when the descriptor stays quiet for `limit`: a change that wakes
// nobody fails too, even if Held() would tell it.
bool WaitUntilHeld(FrameHold& hold, bool expected, std::chrono::milliseconds limit = kPatience) {
  // Held() is not asked before the first wait, so a state that already matches is not enough: the
  // descriptor has to wake at least once. A wake with the wrong answer is no failure; the loop
  // goes back to waiting until the one deadline, which wakes do not extend.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // WaitFd() is asked again on each turn, so a hold may change its descriptor between waits.
    // poll skips a negative descriptor, so a hold without one runs into the limit and gives false.
    pollfd wait{hold.WaitFd(), POLLIN, 0};
    if (left <= 0ms || poll(&wait, 1, static_cast<int>(left.count())) == 0) return false;
    if (hold.Held() == expected) return true;
  }
}

// Private system and session buses for one test; no X display is looked at.
class SessionBuses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(system_.address().empty()) << "dbus-daemon is not installed (scripts/setup.sh)";
    ASSERT_FALSE(session_.address().empty());
    // The watch runs in this process and gets no address from the test, so the private session bus
    // is handed over through the environment.
    setenv("DBUS_SESSION_BUS_ADDRESS", session_.address().c_str(), 1);
    // A session id inherited from the login that runs the tests would name a session the fake
    // logind does not have. Tests that want the lookup by id set it themselves.
    unsetenv("XDG_SESSION_ID");
  }
  void TearDown() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_SESSION_ID");
  }

  // GoogleTest makes a new fixture object for each test, so names owned and signals sent in one
  // test cannot reach the next.
  PrivateSystemBus system_;
  PrivateSystemBus session_{false};
};

TEST_F(SessionBuses, LockedHintHoldsTheFramesUntilTheSessionIsUnlocked) {
  struct Case {
    FakeLogind::Findable findable;
    bool lockedAtStart;
  };
  // The cases cover three ways of finding the session and both starting states. With {ById, true},
  // Held() is true at once, SetLocked(false) must wake it to false, and SetLocked(true) back to
  // true.
  for (const Case& c :
       {Case{FakeLogind::Findable::ById, false}, Case{FakeLogind::Findable::ById, true},
        Case{FakeLogind::Findable::ByPid, false},
        Case{FakeLogind::Findable::AsUsersDisplay, true}}) {
    SCOPED_TRACE(static_cast<int>(c.findable));
    SCOPED_TRACE(c.lockedAtStart);
    // Only this case gets an id in the environment; in the other two the watch has to find the
    // session without it.
    if (c.findable == FakeLogind::Findable::ById)
      setenv("XDG_SESSION_ID", FakeLogind::kSessionId, 1);
    FakeLogind logind(system_.address(), c.lockedAtStart, c.findable);
    ASSERT_TRUE(logind.connected());
    std::unique_ptr<FrameHold> watch = WatchSession(nullptr, false);
    ASSERT_NE(watch, nullptr);
    // Asked without any wait, so the starting state must be known by the time WatchSession
    // returns.
    EXPECT_EQ(watch->Held(), c.lockedAtStart) << "LockedHint is not read at the start";
    // Changing away from the start and back again makes a hold that is stuck at either value fail
    // in every case.
    logind.SetLocked(!c.lockedAtStart);
    EXPECT_TRUE(WaitUntilHeld(*watch, !c.lockedAtStart)) << "the change was not seen";
    logind.SetLocked(c.lockedAtStart);
    EXPECT_TRUE(WaitUntilHeld(*watch, c.lockedAtStart)) << "the change back was not seen";
    // Left set, the id would let the following ByPid case find its session by id and prove nothing
    // about the lookup by process.
    unsetenv("XDG_SESSION_ID");
  }
}

TEST_F(SessionBuses, OnlyLogindsWordOnLockedHintCounts) {
  setenv("XDG_SESSION_ID", FakeLogind::kSessionId, 1);
  FakeLogind logind(system_.address(), false, FakeLogind::Findable::ById);
  std::unique_ptr<FrameHold> watch = WatchSession(nullptr, false);
  ASSERT_NE(watch, nullptr);
  logind.AnnounceOther();
  // A third connection, which does not own logind's name, sends the same interface, path and
  // property that logind would. Only the sender tells the two apart. The reference is this test's
  // own and is dropped below.
  GDBusConnection* stranger = ConnectToBus(system_.address());
  ASSERT_NE(stranger, nullptr);
  FakeLogind::Announce(stranger, "LockedHint", g_variant_new_boolean(TRUE));
  // Sent to each connection of the bus in turn, the watch's among them, the signal reaches it
  // whatever it asked the bus for.
  GVariant* names = g_dbus_connection_call_sync(
      stranger, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(names, nullptr);
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  // The iterator is allocated here and freed below. The names read with "&s" point into the reply,
  // so they are not freed and the reply must stay alive through the loop.
  g_variant_get(names, "(as)", &iter);
  int sent = 0;
  while (g_variant_iter_loop(iter, "&s", &name)) {
    // ListNames gives unique names such as ":1.3" and well-known ones such as
    // "org.freedesktop.DBus". Keeping only those that begin with a colon reaches each connection
    // once; the sender itself is left out.
    if (name[0] != ':' || std::string(name) == g_dbus_connection_get_unique_name(stranger))
      continue;
    // A new builder is needed on each turn, because g_variant_new takes over its contents. The
    // null given for "as" there stands for an empty list of invalidated properties.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(TRUE));
    g_dbus_connection_emit_signal(
        stranger, name, FakeLogind::kSessionPath, "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), nullptr);
    ++sent;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  EXPECT_GE(sent, 2) << "logind's and the watch's connections";
  // Emitting a signal only queues it. Without the flush the connection could be dropped with
  // signals unsent, and the check below would pass without having tested anything.
  g_dbus_connection_flush_sync(stranger, nullptr, nullptr);
  g_object_unref(stranger);
  // Here the limit is the expected end, so a passing run spends the whole second. A wake alone is
  // allowed, as long as Held() stays false.
  EXPECT_FALSE(WaitUntilHeld(*watch, true, 1s)) << "a stranger's signal counted";
  // logind's own still does.
  logind.SetLocked(true);
  // This also shows that the watch was still listening during the silence above, and had not
  // merely stopped following the bus.
  EXPECT_TRUE(WaitUntilHeld(*watch, true));
}

TEST_F(SessionBuses, ScreenSaverHoldsTheFramesWhileActiveAndWhenItEndsNoLonger) {
  struct Case {
    const char* name;
    const char* path;
    bool activeAtStart;
  };
  // Two names are tried, each at its own object path, and the first of them with both starting
  // states.
  for (const Case& c : {Case{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", false},
                        Case{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", true},
                        Case{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", false}}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.activeAtStart);
    FakeScreenSaver saver(session_.address(), c.activeAtStart, c.name, c.path);
    ASSERT_TRUE(saver.connected());
    std::unique_ptr<FrameHold> watch = WatchSession(nullptr, false);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->Held(), c.activeAtStart) << "GetActive is not asked at the start";
    saver.SetActive(!c.activeAtStart);
    EXPECT_TRUE(WaitUntilHeld(*watch, !c.activeAtStart)) << "ActiveChanged was not seen";
    // The hold must be on before the name is released, or the false below would prove nothing. In
    // the cases that start inactive this repeats the value already set, and the wait still
    // succeeds only once the descriptor wakes.
    saver.SetActive(true);
    EXPECT_TRUE(WaitUntilHeld(*watch, true));
    // A screen saver that ends blanks nothing any more.
    saver.ReleaseName();
    EXPECT_TRUE(WaitUntilHeld(*watch, false)) << "the end of the screen saver was not seen";
  }
}

TEST_F(SessionBuses, AScreenSaverThatStartsLaterIsFollowed) {
  // No screen saver owns a name yet, but the watch must not be null: a reachable bus is enough to
  // wait for one.
  std::unique_ptr<FrameHold> watch = WatchSession(nullptr, false);
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Held());
  // It is active from the start, so the watch cannot count on a later change to learn its state.
  FakeScreenSaver saver(session_.address(), true);
  ASSERT_TRUE(saver.connected());
  EXPECT_TRUE(WaitUntilHeld(*watch, true)) << "its state was not asked when it came";
  saver.SetActive(false);
  EXPECT_TRUE(WaitUntilHeld(*watch, false));
}

// A hold of the test's own: held while `held`, its descriptor a pipe.
class PipeHold : public FrameHold {
 public:
  // Both the flag and the descriptor are borrowed: the test keeps them alive and closes the pipe
  // itself.
  PipeHold(bool* held, int fd) : held_(held), fd_(fd) {}
  bool Held() override {
    char c = 0;
    // Emptying the pipe lets the next wait sleep until a new byte comes. The read end must be
    // non-blocking, or the read after the last byte would hang; with descriptor -1 the read fails
    // and the loop ends at once.
    while (read(fd_, &c, 1) == 1) {
    }
    return *held_;
  }
  int WaitFd() override { return fd_; }

 private:
  bool* held_;
  int fd_;
};

TEST_F(SessionBuses, TheInnerHoldHoldsAndItsDescriptorIsWaitedOn) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  bool held = false;
  std::unique_ptr<FrameHold> watch = WatchSession(std::make_unique<PipeHold>(&held, fds[0]), false);
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Held());
  // The flag alone wakes nobody. The byte written next makes the descriptor readable, and that
  // wake must come through the outer watch's own WaitFd().
  held = true;
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(WaitUntilHeld(*watch, true));
  held = false;
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(WaitUntilHeld(*watch, false));
  // The watch owns the inner hold and may still be waiting on its pipe, so it goes before the
  // descriptors are closed.
  watch.reset();
  close(fds[0]);
  close(fds[1]);
}

TEST(SessionWatch, WithNothingToWatchItIsTheInnerHold) {
  // No socket exists at this path, so connecting fails whether or not the machine runs a system
  // bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vistrello-test-bus", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string, because the pointer from getenv may no longer be valid after the setenv
  // below.
  const std::string savedRuntime = runtime != nullptr ? runtime : "";
  // With no address set, a session bus can still be found as the socket `bus` in the runtime
  // folder, so that folder is pointed away too.
  setenv("XDG_RUNTIME_DIR", "/nonexistent/vistrello-test-runtime", 1);
  EXPECT_EQ(WatchSession(nullptr, false), nullptr);
  bool held = true;
  auto inner = std::make_unique<PipeHold>(&held, -1);
  // Kept before ownership moves, so that the result can be compared by address: the very same
  // object must come back, not a wrapper around it.
  FrameHold* const innerHold = inner.get();
  EXPECT_EQ(WatchSession(std::move(inner), false).get(), innerHold);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (savedRuntime.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

// A program run to its end with `env` added to the environment; its exit status (-1: not run).
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               bool wait = true, pid_t* started = nullptr) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // An inherited entry gives way to one of the same name in `env`. With "DISPLAY=:7" given, an
    // inherited "DISPLAY=:0" is dropped; kept, the child would have both and might read the wrong
    // one.
    bool replaced = false;
    for (const std::string& extra : env)
      replaced |= extra.substr(0, extra.find('=')) == entry.substr(0, entry.find('='));
    if (!replaced) all.push_back(entry);
  }
  all.insert(all.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  // The arrays hold pointers into `args` and `all`, so neither may change from here until the
  // program is started. That is why `all` is completed first.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors of the program go to /dev/null and stay out of the test's own output;
  // callers judge by the exit status alone.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The program is looked up in PATH. posix_spawnp returns an error number instead of setting
  // errno, so any value but zero counts as not run.
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  if (started != nullptr) *started = pid;
  // Zero here means only that the program was started. The caller then has to end it and collect
  // it through `started`.
  if (!wait) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal gives 128 plus its number, as a shell does: SIGTERM, 15, becomes
  // 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls `condition` until it holds (true) or `limit` has passed.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is asked before the clock, so it is asked at least once, even with a limit of
  // zero. Unlike WaitUntilHeld, this does not need a descriptor to wake.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A private Xvfb as $DISPLAY for one test, and no bus.
class SessionX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ =
        testing::StartPrivateXvfb({"-screen", "0", "320x240x24", "-nolisten", "tcp"}, kPatience);
    ASSERT_TRUE(server_.error.empty()) << server_.error;
    // The server's number becomes a display name: "99" gives ":99".
    display_ = ":" + server_.number;
    const char* saved = std::getenv("DISPLAY");
    savedDisplay_ = saved != nullptr ? saved : "";
    setenv("DISPLAY", display_.c_str(), 1);
    // With neither bus reachable, whatever the watch holds for in these tests comes from the X
    // display.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vistrello-test-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vistrello-test-bus", 1);
    // The process id keeps runs at the same time apart. The X programs get this folder as HOME, so
    // the user's own settings for them are not read.
    home_ = std::filesystem::temp_directory_path() /
            ("vistrello-session-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    // The check matters: kill with -1, the value when no daemon was started, would signal every
    // process this user may signal. The daemon is a client of the server, so it is ended and
    // collected first.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    // GoogleTest calls TearDown even when SetUp failed, so there may be no server to end.
    if (server_.pid > 0) {
      kill(server_.pid, SIGTERM);
      waitpid(server_.pid, nullptr, 0);
    }
    if (savedDisplay_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", savedDisplay_.c_str(), 1);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::remove_all(home_);
  }

  // Waits for the program to end, so its exit status is known before the test goes on.
  int Command(const std::vector<std::string>& args) {
    return RunProgram(args, {"DISPLAY=" + display_, "HOME=" + home_.string()});
  }

  testing::PrivateXServer server_;
  std::string display_, savedDisplay_;
  std::filesystem::path home_;
  pid_t daemon_ = -1;
};

TEST_F(SessionX11, TheServersOwnScreenSaverHoldsTheFramesWhileOn) {
  // The second argument makes the watch look at $DISPLAY, which the fixture has pointed at its
  // private server.
  std::unique_ptr<FrameHold> watch = WatchSession(nullptr, true);
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Held());
  ASSERT_EQ(Command({"xset", "s", "activate"}), 0) << "xset (x11-xserver-utils) is missing";
  EXPECT_TRUE(WaitUntilHeld(*watch, true)) << "the server's screen saver did not hold";
  ASSERT_EQ(Command({"xset", "s", "reset"}), 0);
  EXPECT_TRUE(WaitUntilHeld(*watch, false));
}

TEST_F(SessionX11, XScreenSaversDaemonHoldsTheFramesWhileItBlanks) {
  if (RunProgram({"xscreensaver", "-no-splash"}, {"DISPLAY=" + display_, "HOME=" + home_.string()},
                 false, &daemon_) != 0)
    GTEST_SKIP() << "xscreensaver is not installed (scripts/setup.sh)";
  // The daemon runs on by itself, so it is started without waiting. The version query succeeds
  // only once the daemon answers on the display, which makes it the sign of readiness.
  if (!WaitUntil([&] { return Command({"xscreensaver-command", "-version"}) == 0; }))
    GTEST_SKIP() << "the XScreenSaver daemon did not start";
  std::unique_ptr<FrameHold> watch = WatchSession(nullptr, true);
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Held());
  ASSERT_EQ(Command({"xscreensaver-command", "-activate"}), 0);
  EXPECT_TRUE(WaitUntilHeld(*watch, true)) << "the daemon's blanking did not hold";
  ASSERT_EQ(Command({"xscreensaver-command", "-deactivate"}), 0);
  EXPECT_TRUE(WaitUntilHeld(*watch, false)) << "the frames stay held after the daemon unblanked";
}

TEST_F(SessionX11, APoweredDownMonitorHoldsTheFramesUntilItComesBack) {
  // A connection of the test's own, used only to ask about DPMS and closed before a possible skip.
  // DPMSCapable is reached only when the server has the extension.
  Display* x = XOpenDisplay(display_.c_str());
  ASSERT_NE(x, nullptr);
  int event = 0, error = 0;
  const bool dpms = DPMSQueryExtension(x, &event, &error) && DPMSCapable(x);
  XCloseDisplay(x);
  if (!dpms) GTEST_SKIP() << "this X server has no DPMS";
  std::unique_ptr<FrameHold> watch = WatchSession(nullptr, true);
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Held());
  // Nothing is waited on after this: Held() is simply asked again and again, as by a loop that is
  // still drawing. The way back below does go through the descriptor.
  ASSERT_EQ(Command({"xset", "dpms", "force", "off"}), 0);
  // Asked every 2 s while drawing.
  EXPECT_TRUE(WaitUntil([&] { return watch->Held(); }));
  ASSERT_EQ(Command({"xset", "dpms", "force", "on"}), 0);
  // While held by the monitor alone, its descriptor wakes once a second to ask again.
  EXPECT_TRUE(WaitUntilHeld(*watch, false));
}

}  // namespace
}  // namespace vistrello

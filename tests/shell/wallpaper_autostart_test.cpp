// The live wallpaper's start at login under a test's own configuration folder, its
// single-instance lock, and the frame holds it puts together.
#include "shell/wallpaper_autostart.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/wallpaper_holds.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty text, so the comparisons below fail
// with a message instead of an exception.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the folders above the file and replaces what it held. The stream is a temporary that
// closes at the end of its statement, so the whole text is there for the next call.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class WallpaperStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen letters over the six X in place. It therefore needs a writable
    // buffer, and the string afterwards holds the real name of the folder.
    std::string pattern = (fs::path(::testing::TempDir()) / "wallpaper-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    places_.configHome = root_ / "config";
    installed_ = root_ / "usr" / "lib" / "systemd" / "user";
    // Neither folder is created here. A test that wants an installed unit writes one below
    // installed_; without that, enabling finds none.
    places_.unitFolders = {root_ / "etc" / "systemd" / "user", installed_};
    // The space in the path is deliberate: the command lines written to the unit and to the
    // autostart entry are only right when they quote it.
    places_.player = "/opt/Vistrello Build/vistrello";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, installed_;
  WallpaperStartupPlaces places_;
};

TEST_F(WallpaperStartup, PlacesComeFromTheEnvironment) {
  // The variables are handed in through a lookup function, so the process's own environment is
  // neither read nor changed by this test. HOME alone is given, which makes the configuration
  // folder fall back to .config below it.
  const std::map<std::string, std::string> env = {
      {"HOME", "/home/u"}, {"XDG_DATA_DIRS", "/opt/share:relative:/usr/share"}};
  const WallpaperStartupPlaces places =
      DefaultWallpaperStartupPlaces([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      });
  EXPECT_EQ(places.configHome, "/home/u/.config");
  EXPECT_EQ(places.WantsLink(),
            "/home/u/.config/systemd/user/graphical-session.target.wants/"
            "vistrello-wallpaper.service");
  EXPECT_EQ(places.AutostartEntry(), "/home/u/.config/autostart/vistrello-wallpaper.desktop");
  // Asserted, because the four lookups by index below need that many entries.
  ASSERT_GE(places.unitFolders.size(), 4u);
  EXPECT_EQ(places.unitFolders[0], "/etc/systemd/user");
  EXPECT_EQ(places.unitFolders[1], "/home/u/.local/share/systemd/user");
  // "relative" in XDG_DATA_DIRS is skipped, so "/usr/share", third in the list, comes right after
  // "/opt/share".
  EXPECT_EQ(places.unitFolders[2], "/opt/share/systemd/user");
  EXPECT_EQ(places.unitFolders[3], "/usr/share/systemd/user");
  // Looked for anywhere in the list: that the folder is searched matters here, not its position.
  EXPECT_NE(std::find(places.unitFolders.begin(), places.unitFolders.end(),
                      fs::path("/usr/lib/systemd/user")),
            places.unitFolders.end());
  // XDG_CONFIG_HOME is taken as it stands, with no .config added, and works with HOME unset.
  const WallpaperStartupPlaces configured =
      DefaultWallpaperStartupPlaces([](const char* name) -> const char* {
        return std::string(name) == "XDG_CONFIG_HOME" ? "/cfg" : nullptr;
      });
  EXPECT_EQ(configured.configHome, "/cfg");
}

TEST_F(WallpaperStartup, EnablingLinksTheInstalledUnitAsSystemctlWouldAndWritesTheEntry) {
  Write(installed_ / "vistrello-wallpaper.service", "[Unit]\n");
  const StartupChange change = EnableWallpaperAtLogin(places_);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(change.problems.empty()) << change.problems.front();
  EXPECT_TRUE(change.keptAside.empty());
  // Asserted first, because read_symlink throws when the path is not a symbolic link.
  ASSERT_TRUE(fs::is_symlink(places_.WantsLink()));
  EXPECT_EQ(fs::read_symlink(places_.WantsLink()), installed_ / "vistrello-wallpaper.service");
  // With an installed unit the link is enough: no copy may appear in the user's folder, where it
  // would be a second unit of the same name.
  EXPECT_FALSE(fs::exists(places_.UserUnitFolder() / "vistrello-wallpaper.service"));
  const std::string entry = Read(places_.AutostartEntry());
  // The line breaks on both sides make this match a whole line, so an argument too many or a
  // missing quote fails.
  EXPECT_NE(entry.find("\nExec=\"/opt/Vistrello Build/vistrello\" --wallpaper\n"),
            std::string::npos)
      << entry;
  // "[Desktop Entry]" is searched for without a line break before it, because it may be the first
  // line of the file.
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nX-systemd-skip=true\n",
                           "\nX-GNOME-HiddenUnderSystemd=true\n", "\nX-Vistrello-Wallpaper=true\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line << " in\n" << entry;
  EXPECT_TRUE(WallpaperStartsAtLogin(places_));
  // Again: the same state, nothing kept aside (the files are the dialog's own).
  const StartupChange again = EnableWallpaperAtLogin(places_);
  // Enabling twice must recognise its own entry. Taken for a foreign one, it would be moved aside
  // and listed in keptAside.
  EXPECT_TRUE(again.problems.empty());
  EXPECT_TRUE(again.keptAside.empty());
  EXPECT_EQ(Read(places_.AutostartEntry()), entry);
}

TEST_F(WallpaperStartup,
       WithoutAnInstalledUnitOneIsWrittenForThisPlayerAndGivesWayToALaterInstall) {
  // Nothing has been written below either unit folder, so the unit has to be made from
  // places_.player.
  const StartupChange change = EnableWallpaperAtLogin(places_);
  EXPECT_TRUE(change.problems.empty());
  const fs::path own = places_.UserUnitFolder() / "vistrello-wallpaper.service";
  const std::string unit = Read(own);
  for (const char* line :
       {"\nExecStart=\"/opt/Vistrello Build/vistrello\" --wallpaper\n",
        "\nPartOf=graphical-session.target\n", "\nWantedBy=graphical-session.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " in\n" << unit;
  // The link's target is compared as text, so it must name the unit in the user's folder by its
  // full path.
  EXPECT_EQ(fs::read_symlink(places_.WantsLink()), own);
  // Installed later: the dialog's copy goes, the link leads to the installed unit.
  Write(installed_ / "vistrello-wallpaper.service", "[Unit]\n");
  // Enabling again must tell its own earlier copy from a unit the user wrote: the copy is removed
  // here, while the user's unit in the next test stays and is linked.
  EXPECT_TRUE(EnableWallpaperAtLogin(places_).problems.empty());
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(fs::read_symlink(places_.WantsLink()), installed_ / "vistrello-wallpaper.service");
}

TEST_F(WallpaperStartup, TheUsersOwnFilesAreNeverOverwrittenOrRemoved) {
  Write(installed_ / "vistrello-wallpaper.service", "[Unit]\n");
  // The user's own unit, and an autostart entry of the user's under the same name.
  const fs::path userUnit = places_.UserUnitFolder() / "vistrello-wallpaper.service";
  // The comment line and the extra option differ from what enabling writes, and "# mine" lets the
  // test see below that the text was left alone.
  Write(userUnit, "# mine\n[Service]\nExecStart=/usr/bin/vistrello --wallpaper --max-fps 5\n");
  Write(places_.AutostartEntry(), "[Desktop Entry]\nExec=my-wallpaper\n");
  // The first name for a file moved aside is already taken, so the entry must go to the one ending
  // in "-2", and this earlier text must survive.
  Write(places_.AutostartEntry().string() + ".saved-by-vistrello", "an earlier one\n");
  const StartupChange change = EnableWallpaperAtLogin(places_);
  EXPECT_TRUE(change.problems.empty());
  // The user's unit is the one enabled, as systemd would take it; the entry is moved aside
  // under a free name.
  EXPECT_EQ(fs::read_symlink(places_.WantsLink()), userUnit);
  EXPECT_NE(Read(userUnit).find("# mine"), std::string::npos);
  // Asserted before the first element is used. The one file kept aside is the entry; the user's
  // unit is linked where it lies and is not moved.
  ASSERT_EQ(change.keptAside.size(), 1u);
  EXPECT_EQ(change.keptAside[0], places_.AutostartEntry().string() + ".saved-by-vistrello-2");
  EXPECT_EQ(Read(change.keptAside[0]), "[Desktop Entry]\nExec=my-wallpaper\n");
  EXPECT_EQ(Read(places_.AutostartEntry().string() + ".saved-by-vistrello"), "an earlier one\n");

  // Off: the link and the dialog's entry go; the user's unit stays.
  const StartupChange off = DisableWallpaperAtLogin(places_);
  EXPECT_TRUE(off.problems.empty());
  // symlink_status looks at the link itself. Plain exists follows it, and would report a link that
  // leads nowhere as gone although it is still in the folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(places_.WantsLink())));
  EXPECT_FALSE(fs::exists(places_.AutostartEntry()));
  EXPECT_TRUE(fs::exists(userUnit));
  EXPECT_FALSE(WallpaperStartsAtLogin(places_));

  // An entry of the user's met when turning off is left, and said.
  Write(places_.AutostartEntry(), "[Desktop Entry]\nExec=my-wallpaper\n");
  // Enabling moves a foreign entry aside because it needs the name. Disabling needs nothing there,
  // so it leaves the entry and reports it as a problem.
  const StartupChange left = DisableWallpaperAtLogin(places_);
  ASSERT_EQ(left.problems.size(), 1u);
  EXPECT_NE(left.problems[0].find("left as it is"), std::string::npos);
  EXPECT_TRUE(fs::exists(places_.AutostartEntry()));
}

TEST_F(WallpaperStartup, DisablingRemovesWhatEnablingMade) {
  // With no unit installed, enabling makes three things: the unit, the link and the entry. All
  // three have to go again.
  EXPECT_TRUE(EnableWallpaperAtLogin(places_).problems.empty());
  EXPECT_TRUE(DisableWallpaperAtLogin(places_).problems.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(places_.WantsLink())));
  EXPECT_FALSE(fs::exists(places_.UserUnitFolder() / "vistrello-wallpaper.service"));
  EXPECT_FALSE(fs::exists(places_.AutostartEntry()));
  EXPECT_FALSE(WallpaperStartsAtLogin(places_));
}

TEST_F(WallpaperStartup, AFolderThatCannotBeMadeIsAProblemWithItsName) {
  // The configuration folder is a file: nothing can go below it.
  Write(places_.configHome, "not a folder\n");
  const StartupChange change = EnableWallpaperAtLogin(places_);
  // The unit and the autostart entry are tried independently: the first failing does not stop the
  // second, and each adds its own problem, the unit's first.
  ASSERT_EQ(change.problems.size(), 2u);
  EXPECT_NE(change.problems[0].find((places_.configHome / "systemd").string()), std::string::npos)
      << change.problems[0];
  EXPECT_NE(change.problems[1].find((places_.configHome / "autostart").string()), std::string::npos)
      << change.problems[1];
  // The file in the way must be left as it was, not replaced by a folder.
  EXPECT_EQ(Read(places_.configHome), "not a folder\n");
}

TEST(WallpaperLock, ItsPathIsKeyedByTheDisplay) {
  const auto env = [](std::map<std::string, std::string> vars) {
    // The map is captured by value, so the returned function owns it. The pointers it hands out
    // stay valid as long as that function does.
    return [vars](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  };
  // The colon of the display name stays in the file name.
  EXPECT_EQ(WallpaperLockPath(env({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"DISPLAY", ":1"}})),
            "/run/user/7/vistrello-wallpaper-:1.lock");
  // With both displays set, the Wayland one is the key. Its slashes become underscores, so
  // "/tmp/sock/wayland-1" gives one file name and not a path through further folders.
  EXPECT_EQ(WallpaperLockPath(env({{"XDG_RUNTIME_DIR", "/run/user/7"},
                                   {"DISPLAY", ":0"},
                                   {"WAYLAND_DISPLAY", "/tmp/sock/wayland-1"}})),
            "/run/user/7/vistrello-wallpaper-_tmp_sock_wayland-1.lock");
  // Without a runtime folder the lock goes below /tmp, in a folder carrying the user's id, so
  // users do not meet in one lock.
  const fs::path fallback = WallpaperLockPath(env({{"DISPLAY", ":3"}}));
  EXPECT_EQ(fallback,
            "/tmp/vistrello-" + std::to_string(getuid()) + "/vistrello-wallpaper-:3.lock");
}

class WallpaperLockTest : public WallpaperStartup {
 protected:
  // A child process that holds the lock until it is ended.
  pid_t StartHolder() {
    // The pipe is a handshake: the child writes one byte after trying for the lock, and the parent
    // reads it before returning. A test therefore never looks at the lock before the child has it.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      // The result stays in scope while the child sleeps, which keeps the lock held until a signal
      // ends the process.
      WallpaperInstance::Result held = WallpaperInstance::Acquire(lock_);
      const char answer = held.instance ? 'y' : 'n';
      // _exit leaves at once, without running the exit handlers and buffer flushes inherited from
      // the test program.
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      while (true) pause();
    }
    // The parent has to close its own writing end. Otherwise a child that died before answering
    // would leave the read below waiting for ever; now it gets end of file and the answer is no.
    close(ready[1]);
    char answer = 0;
    const bool held = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
    return held ? child : -1;
  }

  // The process id in the name keeps test programs running at the same time from competing for one
  // lock.
  fs::path lock_ = fs::path(::testing::TempDir()) /
                   ("vistrello-wallpaper-test-" + std::to_string(getpid()) + ".lock");
  void TearDown() override {
    // The lock lies directly in the temporary folder, not below root_, so the base class would not
    // remove it.
    fs::remove(lock_);
    WallpaperStartup::TearDown();
  }
};

TEST_F(WallpaperLockTest, OneHolderAtATimeAndTheOthersLearnWho) {
  // Zero stands for nobody, and a lock file that does not exist yet counts as that.
  EXPECT_EQ(RunningWallpaper(lock_), 0);
  const pid_t holder = StartHolder();
  ASSERT_GT(holder, 0);
  EXPECT_EQ(RunningWallpaper(lock_), holder);
  WallpaperInstance::Result second = WallpaperInstance::Acquire(lock_);
  // Being second is an ordinary answer and no error: there is no instance, `problem` stays empty
  // and `holder` says who has it.
  EXPECT_FALSE(second.instance);
  EXPECT_TRUE(second.problem.empty()) << second.problem;
  EXPECT_EQ(second.holder, holder);
  // Ending it through the lock: SIGTERM to the holder, and the lock is free afterwards.
  EXPECT_TRUE(EndRunningWallpaper(lock_, 10s));
  int status = 0;
  // The holder is this process's child, so it remains as a zombie until collected here. Its lock
  // went when it died, so ending it above did not depend on this call.
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  // Ended by SIGTERM itself, and not by a harder signal or an exit of its own.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(RunningWallpaper(lock_), 0);
  WallpaperInstance::Result mine = WallpaperInstance::Acquire(lock_);
  ASSERT_TRUE(mine.instance);
  // The file now names the new holder; the former one's id must not be left in it.
  EXPECT_EQ(Read(lock_), std::to_string(getpid()) + "\n");
  // Dropping the instance gives up the lock while the process lives on.
  mine.instance.reset();
  EXPECT_EQ(RunningWallpaper(lock_), 0);
}

TEST_F(WallpaperLockTest, AStaleIdInTheFileIsNobodyToEnd) {
  // A file left by a wallpaper that is gone, naming a process that lives (this one) but does
  // not hold the lock: nobody is signalled.
  Write(lock_, std::to_string(getppid()) + "\n");
  // The id in the file counts only while the lock is held. Going by the text alone, the wallpaper
  // would seem to run, and the call below would signal an unrelated process.
  EXPECT_EQ(RunningWallpaper(lock_), 0);
  // With nobody to end, the wanted state is already reached, so the answer is true.
  EXPECT_TRUE(EndRunningWallpaper(lock_, 1s));
}

// A hold whose answer and descriptor the test sets.
class ScriptedHold : public FrameHold {
 public:
  ScriptedHold(bool* held, int fd) : held_(held), fd_(fd) {}
  // Does not read from the descriptor, so a byte in the pipe stays there until the test takes it.
  bool Held() override {
    ++asked;
    return *held_;
  }
  int WaitFd() override { return fd_; }
  int asked = 0;

 private:
  bool* held_;
  int fd_;
};

// Only looks and takes nothing, so asking twice gives the same answer while the data is there.
// With 0 milliseconds it tells the present state without waiting.
bool Readable(int fd, int milliseconds) {
  pollfd wait{fd, POLLIN, 0};
  return poll(&wait, 1, milliseconds) == 1;
}

TEST(WallpaperHolds, ACombinedHoldHoldsWhileAnyDoesAndWakesOnAnyDescriptor) {
  EXPECT_EQ(CombineFrameHolds({}), nullptr);
  bool firstHeld = false, secondHeld = false;
  int pipes[2][2];
  ASSERT_EQ(pipe(pipes[0]), 0);
  ASSERT_EQ(pipe(pipes[1]), 0);
  std::vector<std::unique_ptr<FrameHold>> one;
  // An empty entry stands for a hold that is not there. It must be skipped, so that this list
  // counts as having one hold.
  one.push_back(nullptr);
  // The plain pointer is kept for the comparison by address; ownership passes to the list in the
  // next statement.
  auto* only = new ScriptedHold(&firstHeld, pipes[0][0]);
  one.push_back(std::unique_ptr<FrameHold>(only));
  EXPECT_EQ(CombineFrameHolds(std::move(one)).get(), only) << "one hold is itself";

  std::vector<std::unique_ptr<FrameHold>> holds;
  holds.push_back(std::make_unique<ScriptedHold>(&firstHeld, pipes[0][0]));
  holds.push_back(std::make_unique<ScriptedHold>(&secondHeld, pipes[1][0]));
  std::unique_ptr<FrameHold> both = CombineFrameHolds(std::move(holds));
  const struct {
    bool first, second, held;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  // The flags are read through pointers, so one combined hold goes through all four combinations
  // without being built again.
  for (const auto& c : cases) {
    firstHeld = c.first;
    secondHeld = c.second;
    EXPECT_EQ(both->Held(), c.held) << c.first << c.second;
  }
  ASSERT_GE(both->WaitFd(), 0);
  // Nothing has been written yet, so a descriptor that is readable here would keep a waiting frame
  // loop spinning.
  EXPECT_FALSE(Readable(both->WaitFd(), 0));
  // Each pipe in turn gets a byte, which must show on the combined descriptor. Once the byte is
  // read from the pipe, that descriptor must be quiet again, with no wake left over for the next
  // round.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(write(pipes[i][1], "x", 1), 1);
    EXPECT_TRUE(Readable(both->WaitFd(), 1000)) << "descriptor " << i;
    char c;
    ASSERT_EQ(read(pipes[i][0], &c, 1), 1);
    EXPECT_FALSE(Readable(both->WaitFd(), 0));
  }
  for (auto& p : pipes) {
    close(p[0]);
    close(p[1]);
  }
}

TEST(WallpaperHolds, TheBatteryHoldFollowsThePowerSourceAndWakesToAskAgain) {
  bool onBattery = false;
  // The function captures the variable by reference, so the assignments below are what the hold
  // sees the next time it asks.
  std::unique_ptr<FrameHold> hold = HoldOnBattery([&] { return onBattery; }, 20);
  EXPECT_FALSE(hold->Held());
  onBattery = true;
  EXPECT_TRUE(hold->Held());
  // While it holds, the frame loop waits on its descriptor: it wakes it to ask again.
  ASSERT_GE(hold->WaitFd(), 0);
  // The wait allows far more than the interval of 20, so a slow machine does not fail the test.
  EXPECT_TRUE(Readable(hold->WaitFd(), 2000));
  EXPECT_TRUE(hold->Held());
  // Looks without waiting, because the hold wakes again by itself and a longer look could meet the
  // next wake.
  EXPECT_FALSE(Readable(hold->WaitFd(), 0)) << "asking takes what woke it";
  // Setting the variable notifies nobody. The repeated wake is what brings a waiting loop back to
  // Held(), which then finds that the battery is no longer in use.
  onBattery = false;
  EXPECT_TRUE(Readable(hold->WaitFd(), 2000));
  EXPECT_FALSE(hold->Held());
}

}  // namespace
}  // namespace vistrello

// vistrello-idle: starts the screen saver when the user has been idle for the set time and
// ends it at the next input. It watches idleness through the compositor under Wayland
// (ext-idle-notify-v1, else org_kde_kwin_idle; both honour the compositor's idle inhibitors)
// and through the MIT-SCREEN-SAVER extension under X11, and serves
// org.freedesktop.ScreenSaver's Inhibit and UnInhibit on the session bus when no other program
// does. Run as a systemd user service (vistrello-idle.service).
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/settings_store.h"
#include "host/user_settings.h"
#include "idle/idle_controller.h"
#include "idle/idle_source.h"
#include "idle/screensaver_inhibit.h"

extern char** environ;

namespace vistrello::idle {
namespace {

// Exit statuses: no display to connect to (the service tries again), and a display that tells
// no program when the user is idle (it is not started again).
constexpr int kNoDisplay = 1;
constexpr int kNothingToWatch = 2;
// How long the saver has to end after SIGTERM before it is killed.
constexpr guint kSaverGraceSeconds = 5;

void Log(const std::string& line) { std::fprintf(stderr, "vistrello-idle: %s\n", line.c_str()); }

constexpr const char* kHelp =
    "Usage: vistrello-idle [--timeout SECONDS] [--document FILE] [--saver PROGRAM]\n"
    "Starts the Vistrello screen saver (vistrello /s) when the user has been idle for the\n"
    "time set in the configuration dialog (\"Start after N minutes\"; 0 never), and ends it at\n"
    "the next input. Programs keep it off through org.freedesktop.ScreenSaver's Inhibit.\n"
    "  --timeout SECONDS  idle time before the saver starts, instead of the setting\n"
    "  --document FILE    the scene document the saver plays\n"
    "  --saver PROGRAM    start PROGRAM (without arguments) instead of the player\n"
    "  --help, --version  print and exit\n"
    "Enable it for your session: systemctl --user enable --now vistrello-idle.service\n";

// An unset member means the default: the timeout from the settings, no document argument, and the
// player as the saver.
struct Options {
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> document;
  std::optional<std::string> saver;
};

// False (after saying why) for a command line that is not understood.
bool ParseOptions(int argc, char** argv, Options& options, bool& done) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kHelp, stdout);
      done = true;
      return true;
    }
    if (arg == "--version") {
      std::printf("vistrello-idle %s\n", VISTRELLO_VERSION);
      done = true;
      return true;
    }
    const bool takesValue = arg == "--timeout" || arg == "--document" || arg == "--saver";
    if (!takesValue) {
      std::fprintf(stderr, "vistrello-idle: unknown option %s (see --help)\n", arg.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vistrello-idle: %s needs a value\n", arg.c_str());
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--timeout") {
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // Refuses text without a number, trailing characters ("10s") and, by the negated comparison,
      // NaN as well as zero and negatives. The limit of 30 days is 2,592,000,000 ms, which still
      // fits the unsigned 32-bit count the KDE request takes.
      if (end == value.c_str() || *end != '\0' || !(seconds > 0) || seconds > 86400.0 * 30) {
        std::fprintf(stderr, "vistrello-idle: --timeout needs a number of seconds, not \"%s\"\n",
                     value.c_str());
        return false;
      }
      // Rounds to the nearest millisecond: 0.0126 s gives 12.6 + 0.5, cut to 13 ms.
      options.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
    } else if (arg == "--document") {
      options.document = value;
    } else {
      options.saver = value;
    }
  }
  return true;
}

// The player beside this program (the build tree and an install keep them in one folder).
std::string PlayerPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "vistrello";
  return (self.parent_path() / "vistrello").string();
}

// The timeout the settings give; 0 means never.
std::chrono::milliseconds SettingsTimeout(const std::filesystem::path& file) {
  UserSettings settings(file);
  return std::chrono::minutes(settings.StartAfterMinutes());
}

// Joins the controller to the idle source, the inhibit service, the settings file and the saver
// process. Its callbacks run from the one GLib main loop, so its state needs no locks; many hold a
// raw pointer to this object, which therefore must not move or end while the loop runs.
class Daemon {
 public:
  Daemon(Options options, GMainLoop* loop)
      : options_(std::move(options)),
        loop_(loop),
        controller_({[this] { return StartSaver(); }, [this] { StopSaver(); },
                     [this] {
                       // source_ is still empty when the controller is built, and stays so if Open
                       // fails. timeout_ is read at the time of the call, so a restart uses the
                       // latest value.
                       if (source_) source_->Restart(timeout_);
                     },
                     &Log}) {
    // A program given with --saver runs without arguments, so --document has no effect on it.
    // Otherwise the list becomes, for instance, the player's path, "--document", the file and
    // "/s".
    if (options_.saver) {
      saverArgv_ = {*options_.saver};
    } else {
      saverArgv_ = {PlayerPath()};
      if (options_.document)
        saverArgv_.insert(saverArgv_.end(), {"--document", *options_.document});
      saverArgv_.push_back("/s");
    }
  }

  ~Daemon() {
    if (settingsMonitor_ != nullptr) g_object_unref(settingsMonitor_);
    EndSaverNow();
  }

  // 0, or (after saying why) kNoDisplay or kNothingToWatch.
  int Open() {
    settingsFile_ = SettingsStore::DefaultPath();
    // A timeout from the command line wins over the settings for the whole run: the file is then
    // neither read here nor watched.
    timeout_ = options_.timeout ? *options_.timeout : SettingsTimeout(settingsFile_);
    if (!options_.timeout && !settingsFile_.empty()) WatchSettings();

    // Idle events pass through the daemon's own OnIdle, which drops them when the timeout is 0,
    // while activity goes straight to the controller. A lost display ends the loop, and main
    // returns the status set here.
    IdleEvents events{[this] { OnIdle(); }, [this] { controller_.OnActive(); },
                      [this](const std::string& why) {
                        Log("stopped watching: " + why);
                        status_ = 1;
                        g_main_loop_quit(loop_);
                      }};
    std::string why;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With a Wayland display named, X11 is not tried even if both protocols are missing. The
    // events are passed as copies because a failed first attempt must leave them whole for the
    // second.
    if (wayland != nullptr && *wayland != '\0') {
      std::string extWhy, kdeWhy;
      source_ = OpenExtIdleNotify(timeout_, events, extWhy);
      if (!source_) source_ = OpenKdeIdle(timeout_, events, kdeWhy);
      // This is a test for how the reason begins. WaylandConnection::Open words a failed
      // connection this way, so changing that text would also change the exit status from
      // kNoDisplay to kNothingToWatch.
      if (!source_ && extWhy.rfind("cannot connect", 0) == 0) {
        Log(extWhy);
        return kNoDisplay;
      }
      if (!source_) {
        Log("the Wayland compositor tells no program when the user is idle (" + extWhy + "; " +
            kdeWhy + "); GNOME is such a compositor: use its own screen blanking there");
        return kNothingToWatch;
      }
    } else {
      source_ = OpenX11Idle(timeout_, events, why);
      if (!source_) {
        Log("cannot watch idleness: " + why);
        return why.rfind("cannot open", 0) == 0 ? kNoDisplay : kNothingToWatch;
      }
    }
    Log(std::string("watching idleness through ") + source_->name() + ", " + Describe(timeout_));
    // Created last, so that a daemon that cannot watch idleness returns before it asks for the bus
    // name.
    inhibit_ = std::make_unique<ScreenSaverInhibit>(
        ScreenSaverInhibit::Events{[this](std::size_t count, const std::string& holders) {
                                     controller_.OnInhibitors(count, holders);
                                   },
                                   &Log});
    return 0;
  }

  int status() const { return status_; }

  void Quit() {
    Log("ending");
    g_main_loop_quit(loop_);
  }

 private:
  // Whole minutes are given as minutes, the rest as seconds: 300000 ms reads "5 min", 90000 ms "90
  // s" and 1500 ms "1.5 s".
  static std::string Describe(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) return "never starting the saver (\"Start after\" is 0)";
    const long long ms = timeout.count();
    if (ms % 60000 == 0) return "starting the saver after " + std::to_string(ms / 60000) + " min";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(ms) / 1000.0);
    return std::string("starting the saver after ") + seconds + " s";
  }

  void OnIdle() {
    if (timeout_.count() <= 0) return;
    controller_.OnIdle();
  }

  // The result becomes the controller's saverRunning_, so true must mean that a process exists
  // whose exit OnSaverExit will report.
  bool StartSaver() {
    std::vector<char*> argv;
    for (std::string& a : saverArgv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // SDL keeps the screen saver off while its windows show, on Wayland with an idle
    // inhibitor that would hide the user's next input from this daemon: not in the saver.
    std::vector<std::string> env = {"SDL_VIDEO_ALLOW_SCREENSAVER=1"};
    // The inherited value of the variable, if there is one, is left out so that the child sees
    // just the one set above; 28 is the length of the name with its equals sign.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "SDL_VIDEO_ALLOW_SCREENSAVER=", 28) != 0) env.push_back(*e);
    // Pointers are taken only once env is complete: growing the vector could move its strings and
    // leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number itself and does not report through errno.
    const int failed = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    if (failed != 0) {
      Log("idle, but the saver " + saverArgv_[0] + " cannot start: " + std::strerror(failed));
      return false;
    }
    Log("idle: started " + saverArgv_[0] + " (process " + std::to_string(pid) + ")");
    saver_ = pid;
    // GLib reaps the process and calls OnSaverExit from the main loop, not from here. The
    // controller has therefore stored the successful start before it can hear of the end, even for
    // a saver that exits at once.
    g_child_watch_add(pid, &Daemon::OnSaverExit, this);
    return true;
  }

  // Only asks: saver_ stays set until OnSaverExit sees the process gone. The timer kills a saver
  // that outlasts the grace period.
  void StopSaver() {
    if (saver_ <= 0) return;
    Log("activity: ending the saver");
    kill(saver_, SIGTERM);
    if (killTimer_ == 0)
      killTimer_ = g_timeout_add_seconds(kSaverGraceSeconds, &Daemon::OnGraceOver, this);
  }

  static gboolean OnGraceOver(gpointer self) {
    auto* me = static_cast<Daemon*>(self);
    // Returning G_SOURCE_REMOVE destroys this timer, so its id is forgotten first; OnSaverExit
    // would otherwise try to remove a source that no longer exists.
    me->killTimer_ = 0;
    if (me->saver_ > 0) {
      Log("the saver did not end on SIGTERM: killed");
      kill(me->saver_, SIGKILL);
    }
    return G_SOURCE_REMOVE;
  }

  static void OnSaverExit(GPid pid, gint status, gpointer self) {
    auto* me = static_cast<Daemon*>(self);
    g_spawn_close_pid(pid);
    if (pid != me->saver_) return;
    me->saver_ = -1;
    // A timer left running would later act on whichever saver runs then, cutting short its grace
    // period.
    if (me->killTimer_ != 0) {
      g_source_remove(me->killTimer_);
      me->killTimer_ = 0;
    }
    // An end by a signal, as after the daemon's own SIGTERM or SIGKILL, does not count as exited
    // and is not logged here.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      Log("the saver ended with status " + std::to_string(WEXITSTATUS(status)));
    me->controller_.OnSaverEnded();
    // A timeout changed while the saver ran applies from now on.
    if (me->timeoutChanged_ && me->source_) me->source_->Restart(me->timeout_);
    me->timeoutChanged_ = false;
  }

  // At the daemon's own end: the saver ends with it, and is reaped.
 public:
  // Waits without the main loop, since it also runs from the Xlib error handler and after the loop
  // has ended. It polls up to 100 times, 20 ms apart, so about 2 seconds, then kills the saver and
  // waits for it. Setting saver_ to -1 makes a second call, such as the destructor's, do nothing.
  void EndSaverNow() {
    if (saver_ <= 0) return;
    kill(saver_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(saver_, nullptr, WNOHANG) == saver_) {
        saver_ = -1;
        return;
      }
      g_usleep(20000);
    }
    kill(saver_, SIGKILL);
    waitpid(saver_, nullptr, 0);
    saver_ = -1;
  }

 private:
  void WatchSettings() {
    GFile* file = g_file_new_for_path(settingsFile_.c_str());
    // Watching moves also reports a file that is replaced by renaming another over it. Without a
    // monitor the daemon keeps the timeout it read at the start.
    settingsMonitor_ = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    if (settingsMonitor_ == nullptr) return;
    g_signal_connect(
        settingsMonitor_, "changed",
        G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
          auto* me = static_cast<Daemon*>(self);
          const std::chrono::milliseconds timeout = SettingsTimeout(me->settingsFile_);
          // The kind of event is ignored and the value compared instead, so several events for one
          // save, or a change to another setting, do not restart the idle period.
          if (timeout == me->timeout_) return;
          me->timeout_ = timeout;
          Log("the settings changed: " + Describe(timeout));
          if (me->source_ && !me->controller_.saverRunning()) me->source_->Restart(timeout);
        }),
        this);
  }

  Options options_;
  GMainLoop* loop_;
  // Declared before source_ and inhibit_, so it is destroyed after them: both hold callbacks that
  // call into it.
  IdleController controller_;
  std::vector<std::string> saverArgv_;
  std::filesystem::path settingsFile_;
  std::chrono::milliseconds timeout_{0};
  std::unique_ptr<IdleSource> source_;
  std::unique_ptr<ScreenSaverInhibit> inhibit_;
  GFileMonitor* settingsMonitor_ = nullptr;
  // -1 while no saver runs. The checks for a positive value matter because kill with 0 or -1 would
  // signal a whole group of processes.
  pid_t saver_ = -1;
  guint killTimer_ = 0;
  bool timeoutChanged_ = false;
  int status_ = 0;
};

// Xlib's error handler gets no user pointer, so it finds the daemon here; set only while the
// object in main exists.
Daemon* gDaemon = nullptr;

// Xlib ends the process when the server goes away; the saver is ended first.
int OnXConnectionLost(Display*) {
  Log("the X server closed the connection");
  if (gDaemon != nullptr) gDaemon->EndSaverNow();
  // Ends the process without static destructors or exit handlers, which could still use the dead
  // connection. Xlib would end the process itself if this handler returned.
  std::_Exit(1);
}

}  // namespace
}  // namespace vistrello::idle

int main(int argc, char** argv) {
  using namespace vistrello::idle;
  Options options;
  bool done = false;
  if (!ParseOptions(argc, argv, options, done)) return 1;
  if (done) return 0;
  // Installed before Open, which may make the X connection.
  XSetIOErrorHandler(&OnXConnectionLost);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  {
    // The inner scope destroys the daemon, and with it the saver and the sources, before the loop
    // it points to is released.
    Daemon daemon(std::move(options), loop);
    gDaemon = &daemon;
    status = daemon.Open();
    if (status == 0) {
      // GLib runs this from the main loop and not inside the signal handler, so logging and
      // quitting the loop are allowed here.
      const auto quit = +[](gpointer self) -> gboolean {
        static_cast<Daemon*>(self)->Quit();
        return G_SOURCE_CONTINUE;
      };
      g_unix_signal_add(SIGTERM, quit, &daemon);
      g_unix_signal_add(SIGINT, quit, &daemon);
      g_unix_signal_add(SIGHUP, quit, &daemon);
      g_main_loop_run(loop);
      // 0 after a signal asked for the end, 1 after the display was lost.
      status = daemon.status();
    }
    gDaemon = nullptr;
  }
  g_main_loop_unref(loop);
  return status;
}

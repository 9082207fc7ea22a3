// Starting the live wallpaper: one wallpaper per display (a lock file in the user's runtime
// folder, held by the player that draws it and holding its process id), and its start at
// login: the systemd user service, enabled the way `systemctl --user enable` enables it, and
// an XDG autostart entry for desktops without systemd user sessions. Both may start it on one
// login; the lock lets only the first one draw.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vistrello {

using StartupGetEnv = std::function<const char*(const char*)>;

inline constexpr std::string_view kWallpaperUnitName = "vistrello-wallpaper.service";
inline constexpr std::string_view kWallpaperAutostartName = "vistrello-wallpaper.desktop";
// The key that marks the entry and a unit as the dialog's own (anything without it is the
// user's and is never overwritten or removed).
inline constexpr std::string_view kWallpaperOwnKey = "X-Vistrello-Wallpaper=true";

// The lock file of the wallpaper of this display: $XDG_RUNTIME_DIR/vistrello-wallpaper-D.lock,
// D being $WAYLAND_DISPLAY when set, else $DISPLAY ('/' written as '_'). Without
// XDG_RUNTIME_DIR it is in /tmp/vistrello-UID, made with mode 0700 and used only while it is
// the user's own. Empty, with the reason in *why, when there is none.
std::filesystem::path WallpaperLockPath(const StartupGetEnv& getenv = {},
                                        std::string* why = nullptr);

// The lock of the running wallpaper, held until the object is destroyed or the process ends.
class WallpaperInstance {
 public:
  struct Result {
    std::unique_ptr<WallpaperInstance> instance;  // set: this process draws the wallpaper
    pid_t holder = 0;     // the process that holds the lock instead (0: not known)
    std::string problem;  // the lock could not be taken or made, and why
  };
  // Takes the lock without waiting and writes this process's id into the file.
  static Result Acquire(const std::filesystem::path& lock);
  ~WallpaperInstance();
  WallpaperInstance(const WallpaperInstance&) = delete;
  WallpaperInstance& operator=(const WallpaperInstance&) = delete;

 private:
  explicit WallpaperInstance(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The process that holds the lock now, checked through the lock (it has the lock file open);
// 0 when none does.
pid_t RunningWallpaper(const std::filesystem::path& lock);
// Ends the wallpaper holding the lock (SIGTERM) and waits up to `patience` until the lock is
// free; whether none runs afterwards.
bool EndRunningWallpaper(const std::filesystem::path& lock,
                         std::chrono::milliseconds patience = std::chrono::seconds(5));

// Where the start at login lives.
struct WallpaperStartupPlaces {
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME, else ~/.config
  // Where an installed unit is looked for, first choice first (the systemd user manager's
  // folders for units of the system and of packages).
  std::vector<std::filesystem::path> unitFolders;
  // The player the autostart entry (and a unit written for a player that is not installed)
  // starts with --wallpaper.
  std::filesystem::path player;

  std::filesystem::path UserUnitFolder() const { return configHome / "systemd" / "user"; }
  std::filesystem::path WantsLink() const {
    return UserUnitFolder() / "graphical-session.target.wants" / kWallpaperUnitName;
  }
  std::filesystem::path AutostartEntry() const {
    return configHome / "autostart" / kWallpaperAutostartName;
  }
};

// From the environment: configHome as above, the installed unit folder of this build, and
// the running program (/proc/self/exe) as the player.
WallpaperStartupPlaces DefaultWallpaperStartupPlaces(const StartupGetEnv& getenv = {});

// The texts the dialog writes.
std::string WallpaperAutostartEntryText(const std::filesystem::path& player);
std::string WallpaperUnitText(const std::filesystem::path& player);

struct StartupChange {
  std::vector<std::string> problems;             // one line each, with the file
  std::vector<std::filesystem::path> keptAside;  // the user's files moved out of the way
};

// Enables the user service for the next login (the wants link of graphical-session.target to
// the user's own unit, else the installed one, else a unit written into the user's folder)
// and writes the autostart entry. A file of the user's in the way is renamed to
// NAME.saved-by-vistrello (-2, -3... when taken), never overwritten.
StartupChange EnableWallpaperAtLogin(const WallpaperStartupPlaces& places);
// Removes the wants link, a unit the dialog wrote and its autostart entry; an entry of the
// user's own is left as it is (said in `problems`: it may still start a wallpaper).
StartupChange DisableWallpaperAtLogin(const WallpaperStartupPlaces& places);
// Whether the autostart entry or the wants link is there.
bool WallpaperStartsAtLogin(const WallpaperStartupPlaces& places);

// Starts `player --wallpaper` detached from this process (its own session, not its child);
// false when it could not be started.
bool StartWallpaperNow(const std::filesystem::path& player);

}  // namespace vistrello

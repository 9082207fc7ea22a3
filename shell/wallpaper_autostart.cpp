/*
 * Keeps at most one wallpaper per display through a flock on a file and installs or removes what
 * starts it at login. WallpaperInstance holds the lock by keeping the descriptor open;
 * RunningWallpaper and EndRunningWallpaper find the holder by probing that lock, reading the id in
 * the file and checking it against /proc. EnableWallpaperAtLogin and DisableWallpaperAtLogin work
 * on the paths in WallpaperStartupPlaces and gather failures in a StartupChange instead of
 * stopping at the first. A file counts as the dialog's own only through the mark line that both
 * text builders write and IsOurs looks for.
 */
#include "shell/wallpaper_autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#ifndef VISTRELLO_SYSTEMD_USER_UNIT_DIR
#define VISTRELLO_SYSTEMD_USER_UNIT_DIR "/usr/lib/systemd/user"
#endif

namespace vistrello {
namespace {

// An empty value counts as unset. With no function given, the process environment is read.
const char* Env(const StartupGetEnv& getenv, const char* name) {
  const char* value = getenv ? getenv(name) : std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Has to run before any other call that may change errno.
std::string Errno() { return std::strerror(errno); }

// Device and inode together identify a file whatever path led to it.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether process `pid` has the file `file` open.
bool HasOpen(pid_t pid, const struct stat& file) {
  std::error_code error;
  // stat follows each entry of this folder to the open file itself. For a process that has ended,
  // or whose descriptors may not be listed, the folder does not open and the answer is false.
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    struct stat open {};
    if (stat(entry.path().c_str(), &open) == 0 && SameFile(open, file)) return true;
  }
  return false;
}

// The id the lock holder wrote; 0 when there is none.
pid_t ReadPid(int fd) {
  char text[32] = {};
  // Reads at offset 0 without moving the file position; the byte left over keeps the zero-filled
  // buffer terminated.
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  // Zero and negative ids are refused because kill would take them for process groups; the upper
  // bound keeps the cast in range. "1234\n" gives 1234, an empty file gives 0.
  return pid > 0 && pid < (1L << 30) ? static_cast<pid_t>(pid) : 0;
}

// The holder of the lock open on `fd`; 0 when nobody holds it.
pid_t Holder(int fd) {
  // A shared lock is granted only while nobody has the exclusive one, so getting it proves the
  // lock free. It is given back at once, since this is only a question.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return 0;
  }
  struct stat file {};
  if (fstat(fd, &file) != 0) return 0;
  // The holder writes its id right after it took the lock: give it a moment to.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const pid_t pid = ReadPid(fd);
    // The id may be left from an earlier holder, so it counts only if that process has this very
    // file open.
    if (pid > 0 && HasOpen(pid, file)) return pid;
    // The holder may end while it is waited for. The tries are 10 ms apart, so the 50 of them take
    // about half a second.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Gives an empty string for a file that cannot be opened, and stops after 1 MiB (256 reads of 4096
// bytes).
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // Entries and units are small; one far larger is not ours anyway.
  char buffer[4096];
  std::size_t total = 0;
  while (in && total < (1u << 20)) {
    in.read(buffer, sizeof buffer);
    text.write(buffer, in.gcount());
    total += static_cast<std::size_t>(in.gcount());
  }
  return text.str();
}

// Whether the regular file `file` carries the dialog's mark.
bool IsOurs(const std::filesystem::path& file) {
  std::error_code error;
  // The status is that of the name itself, so a symbolic link is not ours even when it points to a
  // marked file.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return false;
  std::istringstream lines(ReadText(file));
  std::string line;
  while (std::getline(lines, line)) {
    // The mark has to be the whole line; a carriage return from an editor with DOS line ends is
    // forgiven.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == kWallpaperOwnKey) return true;
  }
  return false;
}

// A dangling link counts as existing because it occupies the name. So does a path whose status
// cannot be read: only a definite "not found" lets a caller treat the name as free.
bool Exists(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::symlink_status(file, error).type() !=
         std::filesystem::file_type::not_found;
}

// Moves the user's `file` out of the way as NAME.saved-by-vistrello (a free name).
bool KeepAside(const std::filesystem::path& file, StartupChange& change) {
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = file;
    // The first name has no number, the next one ends in -2, and the last one tried ends in -999.
    // It stays in the same folder, so the rename does not cross file systems.
    aside += n == 1 ? ".saved-by-vistrello" : ".saved-by-vistrello-" + std::to_string(n);
    if (Exists(aside)) continue;
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    if (error) {
      change.problems.push_back(file.string() + ": cannot be moved aside: " + error.message());
      return false;
    }
    change.keptAside.push_back(aside);
    return true;
  }
  change.problems.push_back(file.string() + ": no free name to move it aside");
  return false;
}

// Writes `text` to `file` through a temporary file in its folder and a rename.
bool WriteFile(const std::filesystem::path& file, const std::string& text, StartupChange& change) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    change.problems.push_back(file.parent_path().string() + ": " + error.message());
    return false;
  }
  std::filesystem::path temporary = file;
  // The process id keeps two dialogs writing at once from sharing a temporary file.
  temporary += ".new-" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  std::string why = ok ? "" : Errno();
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is repeated; a short one goes on from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      why = Errno();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that was delayed, so its result counts before the rename. The
  // test of ok comes last: the descriptor is closed after a failed write too, and the first reason
  // is kept.
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    why = Errno();
  }
  if (ok && rename(temporary.c_str(), file.c_str()) != 0) {
    ok = false;
    why = Errno();
  }
  if (!ok) {
    unlink(temporary.c_str());
    change.problems.push_back(file.string() + ": cannot be written: " + why);
  }
  return ok;
}

// Puts `text` at `file` unless a file of the user's is there, which is kept aside first.
bool PutOurFile(const std::filesystem::path& file, const std::string& text, StartupChange& change) {
  // A failed move stops here, which leaves the user's file where it was.
  if (Exists(file) && !IsOurs(file) && !KeepAside(file, change)) return false;
  return WriteFile(file, text, change);
}

void RemoveIfOurs(const std::filesystem::path& file, StartupChange& change) {
  if (!IsOurs(file)) return;
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error) change.problems.push_back(file.string() + ": cannot be removed: " + error.message());
}

// The Exec= form of a path: quoted when it has a character the entry's parser would split at
// or read as a field code.
std::string ExecArgument(const std::string& path) {
  // A path without these characters is written bare. Otherwise /opt/a$b becomes "/opt/a\$b", and a
  // percent sign is doubled, so /opt/50% becomes "/opt/50%%".
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos) return path;
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// The ExecStart= form of a path (systemd splits at spaces and expands % and $).
std::string UnitArgument(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  // The doubling comes first and the quoting works on its result: /srv/50% a becomes "/srv/50%%
  // a", while /srv/50% becomes /srv/50%% without quotes.
  if (out.find_first_of(" \t\"\\") == std::string::npos) return out;
  std::string quoted = "\"";
  for (const char c : out) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::filesystem::path WallpaperLockPath(const StartupGetEnv& getenv, std::string* why) {
  std::string display;
  if (const char* wayland = Env(getenv, "WAYLAND_DISPLAY")) {
    display = wayland;
  } else if (const char* x = Env(getenv, "DISPLAY")) {
    display = x;
  }
  // A Wayland display may be given as an absolute path, and a slash would make folders of the
  // name: /run/w gives vistrello-wallpaper-_run_w.lock.
  for (char& c : display)
    if (c == '/') c = '_';
  if (display.empty()) display = "none";
  const std::string name = "vistrello-wallpaper-" + display + ".lock";
  // A relative value is ignored, as the XDG base directory rules ask; it would make the lock
  // depend on the working directory.
  if (const char* runtime = Env(getenv, "XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    return std::filesystem::path(runtime) / name;
  const std::filesystem::path folder = "/tmp/vistrello-" + std::to_string(getuid());
  // A folder that exists already is no error yet; the check below decides whether it may be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why != nullptr) *why = folder.string() + ": " + Errno();
    return {};
  }
  struct stat info {};
  // Anyone can make names in /tmp, so the folder must be a real one (lstat does not follow a
  // link), belong to this user and give nothing to group or others. Mode 0700 passes, 0755 does
  // not.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    if (why != nullptr) *why = folder.string() + ": not a private folder of this user's";
    return {};
  }
  return folder / name;
}

WallpaperInstance::Result WallpaperInstance::Acquire(const std::filesystem::path& lock) {
  Result result;
  if (lock.empty()) {
    result.problem = "no folder for the wallpaper's lock";
    return result;
  }
  // There is no O_TRUNC: it would wipe the holder's id before the lock is known to be free.
  // O_CLOEXEC keeps a program started from here from inheriting the descriptor and with it the
  // lock.
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.problem = lock.string() + ": " + Errno();
    return result;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is looked at before anything else can change it. A lock held by another process is an
    // ordinary outcome and leaves `problem` empty.
    const bool held = errno == EWOULDBLOCK;
    if (!held) result.problem = lock.string() + ": " + Errno();
    if (held) result.holder = Holder(fd);
    close(fd);
    return result;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Written only once the lock is held, after removing an earlier holder's id. If this fails the
  // lock is still kept, so the result then has both an instance and a problem.
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    result.problem = lock.string() + ": " + Errno();
  // The constructor is private, which std::make_unique could not call.
  result.instance.reset(new WallpaperInstance(fd));
  return result;
}

// Closing the descriptor gives up the lock. The file stays with its old id in it, which Holder
// does not accept on its own.
WallpaperInstance::~WallpaperInstance() {
  if (fd_ >= 0) close(fd_);
}

pid_t RunningWallpaper(const std::filesystem::path& lock) {
  if (lock.empty()) return 0;
  // Without O_CREAT, asking leaves no file behind; no file means no wallpaper. flock works on a
  // read-only descriptor too.
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  const pid_t pid = Holder(fd);
  close(fd);
  return pid;
}

bool EndRunningWallpaper(const std::filesystem::path& lock, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  pid_t signalled = 0;
  while (true) {
    const pid_t pid = RunningWallpaper(lock);
    if (pid == 0) return true;
    // A process gets one SIGTERM, not one in each round. If another wallpaper takes the lock
    // meanwhile, its id differs and it is signalled as well; a kill that failed is tried again.
    if (pid != signalled && kill(pid, SIGTERM) == 0) signalled = pid;
    // Checked after the signal, so a patience of zero still sends it once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WallpaperStartupPlaces DefaultWallpaperStartupPlaces(const StartupGetEnv& getenv) {
  WallpaperStartupPlaces places;
  std::filesystem::path home;
  if (const char* value = Env(getenv, "HOME")) {
    home = value;
  } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    // Without HOME the user database gives the home folder.
    home = user->pw_dir;
  }
  const char* config = Env(getenv, "XDG_CONFIG_HOME");
  places.configHome =
      config != nullptr && *config == '/' ? std::filesystem::path(config) : home / ".config";
  // As the user manager looks for units: the system's administrator first, then the user's
  // data folder, the data folders, and the folders of packages.
  std::vector<std::filesystem::path> folders = {"/etc/systemd/user"};
  const char* dataHome = Env(getenv, "XDG_DATA_HOME");
  folders.push_back((dataHome != nullptr && *dataHome == '/' ? std::filesystem::path(dataHome)
                                                             : home / ".local" / "share") /
                    "systemd" / "user");
  const char* dataDirs = Env(getenv, "XDG_DATA_DIRS");
  std::stringstream dirs(dataDirs != nullptr ? dataDirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && dir.front() == '/')
      folders.push_back(std::filesystem::path(dir) / "systemd" / "user");
  for (const char* dir : {VISTRELLO_SYSTEMD_USER_UNIT_DIR, "/usr/local/lib/systemd/user",
                          "/usr/lib/systemd/user", "/lib/systemd/user"})
    folders.push_back(dir);
  // Drops repeated folders but keeps the first place of each, as the order decides which unit
  // wins. With the default build setting /usr/lib/systemd/user comes up twice and is kept once.
  for (const auto& folder : folders)
    if (std::find(places.unitFolders.begin(), places.unitFolders.end(), folder) ==
        places.unitFolders.end())
      places.unitFolders.push_back(folder);
  std::error_code error;
  // Stays empty when the link cannot be read; StartWallpaperNow refuses an empty path.
  places.player = std::filesystem::read_symlink("/proc/self/exe", error);
  return places;
}

std::string WallpaperAutostartEntryText(const std::filesystem::path& player) {
  // Sessions run by systemd start the user service instead (GNOME and KDE read the two
  // keys); the others start this entry. Should both run, the second wallpaper sees the
  // first one's lock and ends.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vistrello live wallpaper\n"
         "Comment=The scene as the desktop background\n"
         "Exec=" +
         ExecArgument(player.string()) +
         " --wallpaper\n"
         "Icon=vistrello\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "X-GNOME-HiddenUnderSystemd=true\n"
         "X-systemd-skip=true\n"
         "X-KDE-autostart-phase=2\n" +
         std::string(kWallpaperOwnKey) + "\n";
}

// The mark stands on a line of its own for IsOurs, and systemd ignores keys that begin with X-.
// Restart=on-failure does not bring back a wallpaper ended by SIGTERM, which systemd counts as a
// regular end, so EndRunningWallpaper is not undone.
std::string WallpaperUnitText(const std::filesystem::path& player) {
  return "# The Vistrello live wallpaper for a player that is not installed, written by its\n"
         "# configuration dialog (which removes it again when the wallpaper is turned off).\n"
         "[Unit]\n"
         "Description=Vistrello live wallpaper\n"
         "Documentation=man:vistrello(1)\n"
         "PartOf=graphical-session.target\n"
         "After=graphical-session.target\n" +
         std::string(kWallpaperOwnKey) +
         "\n\n"
         "[Service]\n"
         "ExecStart=" +
         UnitArgument(player.string()) +
         " --wallpaper\n"
         "Restart=on-failure\n"
         "RestartSec=5\n\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

StartupChange EnableWallpaperAtLogin(const WallpaperStartupPlaces& places) {
  StartupChange change;
  const std::filesystem::path userUnit = places.UserUnitFolder() / kWallpaperUnitName;
  std::filesystem::path installed;
  for (const auto& folder : places.unitFolders) {
    std::error_code error;
    // Follows links, so a unit folder may hold a link to the unit; one masked by a link to
    // /dev/null is not a regular file and is passed over.
    if (std::filesystem::is_regular_file(folder / kWallpaperUnitName, error)) {
      installed = folder / kWallpaperUnitName;
      break;
    }
  }
  // The user's own unit comes first, as it does for the user manager; one the dialog wrote
  // gives way to an installed unit.
  std::filesystem::path unit;
  if (Exists(userUnit) && !IsOurs(userUnit)) {
    unit = userUnit;
  } else if (!installed.empty()) {
    // Left in the user's folder, our old unit would hide the installed one from the user manager.
    RemoveIfOurs(userUnit, change);
    unit = installed;
  } else if (WriteFile(userUnit, WallpaperUnitText(places.player), change)) {
    unit = userUnit;
  }
  // No unit could be written: there is nothing to link to, but the autostart entry is still tried.
  if (!unit.empty()) {
    const std::filesystem::path link = places.WantsLink();
    std::error_code error;
    const auto status = std::filesystem::symlink_status(link, error);
    // A link only enables a unit, so an old one is replaced without being kept. Anything else at
    // that name is moved aside.
    if (std::filesystem::is_symlink(status)) {
      std::filesystem::remove(link, error);
    } else if (status.type() != std::filesystem::file_type::not_found) {
      KeepAside(link, change);
    }
    std::filesystem::create_directories(link.parent_path(), error);
    if (!error) std::filesystem::create_symlink(unit, link, error);
    if (error) change.problems.push_back(link.string() + ": " + error.message());
  }
  PutOurFile(places.AutostartEntry(), WallpaperAutostartEntryText(places.player), change);
  return change;
}

StartupChange DisableWallpaperAtLogin(const WallpaperStartupPlaces& places) {
  StartupChange change;
  const std::filesystem::path link = places.WantsLink();
  std::error_code error;
  // Only a link is removed. A unit of the user's own stays in its folder, no longer enabled by
  // this link.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, error))) {
    std::filesystem::remove(link, error);
    if (error) change.problems.push_back(link.string() + ": cannot be removed: " + error.message());
  }
  RemoveIfOurs(places.UserUnitFolder() / kWallpaperUnitName, change);
  const std::filesystem::path entry = places.AutostartEntry();
  if (Exists(entry) && !IsOurs(entry)) {
    change.problems.push_back(entry.string() +
                              ": not written by this dialog, left as it is (it may still start "
                              "a wallpaper at login)");
  }
  RemoveIfOurs(entry, change);
  return change;
}

// A dangling wants link counts, and so does an entry the user wrote.
bool WallpaperStartsAtLogin(const WallpaperStartupPlaces& places) {
  return Exists(places.WantsLink()) || Exists(places.AutostartEntry());
}

bool StartWallpaperNow(const std::filesystem::path& player) {
  if (player.empty()) return false;
  std::string program = player.string();
  std::string option = "--wallpaper";
  // Built before the fork: if the dialog has other threads, allocating memory between fork and
  // exec could deadlock.
  char* argv[] = {program.data(), option.data(), nullptr};
  // Twice forked: the wallpaper is nobody's child here (the dialog does not reap it, and it
  // outlives the dialog), in a session of its own.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The grandchild is in the new session without leading it, so it cannot pick up a controlling
    // terminal by opening one.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, STDIN_FILENO);
      // Nothing of the dialog's (its display connection, its pipes) stays open in the wallpaper.
      close_range(3, ~0U, 0);
      execv(argv[0], argv);
      // _exit skips the exit handlers and buffered output copied from the dialog.
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  // The first child ends at once, so this wait is short and leaves no zombie. Its status tells
  // whether the second fork worked.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vistrello

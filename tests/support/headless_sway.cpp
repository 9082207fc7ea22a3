/*
 * Runs a sway compositor as a child process in a throwaway folder and talks to it by running
 * swaymsg. The constructor goes through Start, which writes a configuration, spawns sway, waits
 * for its sockets and then for its outputs; the first failure lands in error_ and the constructor
 * undoes the rest with Stop. The object's children are started by SpawnProgram and reaped through
 * WaitForProcess, which EndProcess also uses. IPC questions go from WaitForOutputs to
 * ActiveOutputs to Message, whose answer comes back through a temporary file in the runtime
 * folder.
 */
#include "tests/support/headless_sway.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

extern char** environ;

namespace vistrello::testing {

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so callers need no check of their own.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `program` is found on PATH.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0)
      return true;
  return false;
}

// The user a compositor started by root runs as: wlroots compositors refuse to be root's, and
// a test's compositor has no business with root's session anyway.
bool UnprivilegedUser(uid_t* uid, gid_t* gid) {
  // Without root there is no right to change user, so the compositor keeps the test's own.
  if (getuid() != 0) {
    *uid = getuid();
    *gid = getgid();
    return true;
  }
  if (const passwd* nobody = getpwnam("nobody")) {
    *uid = nobody->pw_uid;
    *gid = nobody->pw_gid;
    return true;
  }
  return false;
}

// The end of a long log, enough to tell why something failed.
std::string Tail(const std::string& text, std::size_t size = 6000) {
  // With the default size, a text of 10000 characters becomes "..." and its last 6000.
  return text.size() <= size ? text : "..." + text.substr(text.size() - size);
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& output, std::optional<uid_t> uid, std::optional<gid_t> gid) {
  if (args.empty()) return -1;
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // For an entry without '=', find gives npos and substr the whole entry, so a bare "DISPLAY" in
    // `env` matches the inherited "DISPLAY=:0". The inherited entry is dropped here, and the loop
    // below adds nothing in its place.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : env) replaced |= extra.substr(0, extra.find('=')) == name;
    if (!replaced) entries.push_back(entry);
  }
  for (const std::string& extra : env)
    if (extra.find('=') != std::string::npos) entries.push_back(extra);
  // The pointers refer into `args` and `entries`, so `entries` must be complete by now: a later
  // push_back could move its strings and leave envp dangling.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // Opened before the fork: the child only calls what is safe after it.
  int out = -1;
  if (!output.empty()) {
    // O_CLOEXEC closes this descriptor when the program starts; the copies dup2 makes as 1 and 2
    // don't inherit the flag and stay open.
    out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  const pid_t pid = fork();
  if (pid != 0) {
    if (out >= 0) close(out);
    return pid;
  }
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  // An empty standard input keeps the program from reading the test's terminal.
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  if (uid) {
    const gid_t group = gid.value_or(static_cast<gid_t>(-1));
    // Groups go first and the user last, since after setuid the process may no longer change its
    // groups. Only root must succeed in dropping the supplementary groups; another user isn't
    // allowed to, and that failure is passed over.
    if (setgroups(0, nullptr) != 0 && getuid() == 0) _exit(126);
    if (gid && setgid(group) != 0) _exit(126);
    if (setuid(*uid) != 0) _exit(126);
  }
  execvpe(argv[0], argv.data(), envp.data());
  // The parent already holds a valid pid when exec fails, so a missing program shows up as exit
  // status 127 from WaitForProcess. _exit skips the exit handlers and stdio buffers copied from
  // the parent.
  _exit(127);
}

std::optional<int> WaitForProcess(pid_t pid, std::chrono::milliseconds limit) {
  // waitpid hands out a child's status only once, so it is stored here for every later caller. The
  // lock covers both lookup and reaping: of two threads waiting for one pid, the second finds the
  // stored status.
  static std::mutex lock;
  static std::map<pid_t, int> ended;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      const std::lock_guard<std::mutex> held(lock);
      if (const auto it = ended.find(pid); it != ended.end()) return it->second;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // A program ended by SIGKILL (9) is stored as 137. The next pass then returns it from the
        // map.
        ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        continue;
      }
    }
    // Checked after the process, so a limit of 0ms still looks once and returns without sleeping.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void EndProcess(pid_t pid, std::chrono::milliseconds grace) {
  // kill with 0 or -1 would signal a whole group of processes, and a pid already reaped may belong
  // to another program by now.
  if (pid <= 0 || WaitForProcess(pid, 0ms)) return;
  kill(pid, SIGTERM);
  if (WaitForProcess(pid, grace)) return;
  kill(pid, SIGKILL);
  // SIGKILL can't be caught, so this wait is normally short; it is needed to reap the child.
  WaitForProcess(pid, std::chrono::hours(1));
}

HeadlessSway::HeadlessSway(const HeadlessSwayOptions& options) : patience_(options.patience) {
  Start(options);
  // error_ already holds its excerpt of the log, which Stop deletes with the folder.
  if (!error_.empty()) Stop();
}

HeadlessSway::~HeadlessSway() { Stop(); }

void HeadlessSway::Start(const HeadlessSwayOptions& options) {
  if (!OnPath("sway") || !OnPath("swaymsg")) {
    error_ = "sway is not installed (scripts/setup.sh installs it)";
    return;
  }
  if (!UnprivilegedUser(&uid_, &gid_)) {
    error_ = "there is no unprivileged user (nobody) to run sway as";
    return;
  }
  static std::atomic<int> serial{0};
  // The pid separates test processes and the counter separates compositors within one, as in
  // vistrello-sway-4242-0. A folder left by an earlier process with the same pid is removed first,
  // because create_directory returns false for one that exists.
  runtimeDir_ = std::filesystem::temp_directory_path() /
                ("vistrello-sway-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  std::error_code failed;
  std::filesystem::remove_all(runtimeDir_, failed);
  if (!std::filesystem::create_directory(runtimeDir_, failed) ||
      chmod(runtimeDir_.c_str(), 0700) != 0 || chown(runtimeDir_.c_str(), uid_, gid_) != 0) {
    error_ = "cannot make the runtime folder " + runtimeDir_.string() + " for sway";
    return;
  }
  {
    // The inner block closes the stream, so the file is fully written before sway reads it.
    std::ofstream config(runtimeDir_ / "config");
    // With a width of 800, HEADLESS-1 lies at x 0 and HEADLESS-2 at x 800.
    for (int i = 1; i <= options.outputs; ++i)
      config << "output HEADLESS-" << i << " resolution " << options.width << "x" << options.height
             << " position " << (i - 1) * options.width << " 0\n";
    // A red bar, so that a picture tells it from what covers it.
    if (options.bar)
      config << "bar {\n  position top\n  colors {\n    background #c03030\n  }\n}\n";
    config << options.extraConfig << "\n";
  }
  if (chown((runtimeDir_ / "config").c_str(), uid_, gid_) != 0) {
    error_ = "cannot hand sway its configuration";
    return;
  }
  const std::string dir = runtimeDir_.string();
  // Only what sway needs: no X11 display, no session of the user's, no devices.
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir,
                                  "HOME=" + dir,
                                  "XDG_CONFIG_HOME=" + dir,
                                  "WLR_BACKENDS=headless",
                                  "WLR_RENDERER=pixman",
                                  "WLR_HEADLESS_OUTPUTS=" + std::to_string(options.outputs),
                                  "WLR_LIBINPUT_NO_DEVICES=1",
                                  "DISPLAY",
                                  "WAYLAND_DISPLAY",
                                  "SWAYSOCK",
                                  "I3SOCK",
                                  "DBUS_SESSION_BUS_ADDRESS"};
  // This process opens the log before the child changes user, and sway writes through the
  // inherited descriptor.
  pid_ = SpawnProgram({"sway", "-d", "-c", dir + "/config"}, env, dir + "/sway.log", uid_, gid_);
  if (pid_ <= 0) {
    error_ = "sway cannot be started";
    return;
  }
  // Its sockets, in its runtime folder.
  const auto end = std::chrono::steady_clock::now() + patience_;
  while (waylandDisplay_.empty() || swaySocket_.empty()) {
    // Looking for an early end on each pass reports a crash at once instead of after the whole
    // patience.
    if (const std::optional<int> status = WaitForProcess(pid_, 0ms)) {
      error_ = "sway ended (status " + std::to_string(*status) + ") as it started: " + Log();
      return;
    }
    if (std::chrono::steady_clock::now() >= end) {
      error_ = "sway made no sockets: " + Tail(Log());
      return;
    }
    std::error_code listing;
    for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_, listing)) {
      const std::string name = entry.path().filename().string();
      // The socket test passes over the lock file that lies beside the Wayland socket and shares
      // its prefix.
      if (!entry.is_socket(listing)) continue;
      if (name.rfind("wayland-", 0) == 0) waylandDisplay_ = name;
      if (name.rfind("sway-ipc.", 0) == 0) swaySocket_ = entry.path().string();
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!WaitForOutputs(static_cast<std::size_t>(options.outputs)))
    error_ = "sway did not turn on " + std::to_string(options.outputs) + " outputs: " + Tail(Log());
}

std::vector<std::string> HeadlessSway::ClientEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + runtimeDir_.string(), "WAYLAND_DISPLAY=" + waylandDisplay_,
          "SWAYSOCK=" + swaySocket_, "DISPLAY"};
}

std::optional<int> HeadlessSway::Message(const std::vector<std::string>& args,
                                         std::string* output) {
  if (pid_ <= 0) return std::nullopt;
  static std::atomic<int> serial{0};
  const std::filesystem::path file =
      runtimeDir_ / ("swaymsg-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  std::vector<std::string> all = {"swaymsg", "-s", swaySocket_};
  all.insert(all.end(), args.begin(), args.end());
  // swaymsg runs as the test's own user, with its error output in the same file as its answer.
  const pid_t pid = SpawnProgram(all, ClientEnvironment(), file.string());
  if (pid <= 0) return std::nullopt;
  std::optional<int> status = WaitForProcess(pid, patience_);
  // The status stays empty after a timeout, but the process must end before its file is read and
  // removed.
  if (!status) EndProcess(pid);
  if (output != nullptr) *output = ReadWhole(file);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return status;
}

std::vector<std::string> HeadlessSway::ActiveOutputs() {
  std::vector<std::string> names;
  std::string text;
  // An empty optional also differs from 0, so a timeout gives an empty list just as a failed
  // swaymsg does.
  if (Message({"-r", "-t", "get_outputs"}, &text) != 0) return names;
  // With exceptions off, malformed text gives a discarded value, which is not an array.
  const nlohmann::json outputs = nlohmann::json::parse(text, nullptr, false);
  if (!outputs.is_array()) return names;
  for (const nlohmann::json& output : outputs)
    if (output.is_object() && output.value("active", false) && output.contains("name") &&
        output["name"].is_string())
      names.push_back(output["name"].get<std::string>());
  return names;
}

bool HeadlessSway::WaitForOutputs(std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + patience_;
  // The count is compared before the deadline, so outputs that appear during the last pause still
  // count.
  while (ActiveOutputs().size() != count) {
    if (WaitForProcess(pid_, 0ms) || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string HeadlessSway::Log() const {
  if (runtimeDir_.empty()) return {};
  return ReadWhole(runtimeDir_ / "sway.log");
}

void HeadlessSway::Stop() {
  // Sway has to end before its folder goes, since its log and sockets are in there. Resetting pid_
  // lets the destructor call Stop again after an explicit call or a failed start.
  if (pid_ > 0) EndProcess(pid_);
  pid_ = -1;
  if (!runtimeDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
  }
}

}  // namespace vistrello::testing

// A private Wayland compositor for a test: sway on its headless backend, drawing with pixman,
// run by an unprivileged user (nobody when the test runs as root, as CI does) with a runtime
// folder of its own, so tests side by side never share a compositor and a user's session is
// never touched.
//
// The start waits for what the compositor makes (its Wayland socket, its IPC socket, its
// outputs as IPC lists them), polling, never for a fixed time. Where sway is missing or cannot
// start, the compositor is not running and error() says why: the test skips.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistrello::testing {

struct HeadlessSwayOptions {
  int outputs = 2;  // HEADLESS-1 ... HEADLESS-N, side by side from x 0
  int width = 800;  // each output's mode
  int height = 600;
  bool bar = true;          // swaybar along the top of every output, red (#c03030)
  std::string extraConfig;  // more lines of sway's configuration
  std::chrono::milliseconds patience{60000};
};

// Starts a program. `env` entries "NAME=value" replace or add a variable of this process's
// environment, "NAME" alone removes it. Standard output and error go to `output` when it is
// given (appended). With `uid`, the program runs as that user and group. -1 when it cannot
// start.
pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& output = {}, std::optional<uid_t> uid = std::nullopt,
                   std::optional<gid_t> gid = std::nullopt);

// The exit status (128 + signal for a signal) once `pid` ends within `limit`, else nothing.
// The status of a process that ended is kept: asking again gives it again.
std::optional<int> WaitForProcess(pid_t pid, std::chrono::milliseconds limit);

// SIGTERM, then SIGKILL when it has not ended within `grace`; waits for it.
void EndProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

class HeadlessSway {
 public:
  explicit HeadlessSway(const HeadlessSwayOptions& options = {});
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  bool running() const { return pid_ > 0 && error_.empty(); }
  // Why it is not running; empty while it runs.
  const std::string& error() const { return error_; }

  // The user the compositor runs as; clients may run as it too (SpawnProgram's uid).
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  const std::string& swaySocket() const { return swaySocket_; }

  // The environment of a client of this compositor, for SpawnProgram: its runtime folder,
  // Wayland socket and IPC socket; no X11 display.
  std::vector<std::string> ClientEnvironment() const;

  // Runs `swaymsg args...`; its exit status (nothing when it did not end in time) and, in
  // *output, what it printed.
  std::optional<int> Message(const std::vector<std::string>& args, std::string* output = nullptr);

  // The names of the outputs that are on, as IPC lists them ("HEADLESS-1", ...).
  std::vector<std::string> ActiveOutputs();

  // Polls IPC until `count` outputs are on (true) or the patience has passed.
  bool WaitForOutputs(std::size_t count);

  // Sway's debug log so far.
  std::string Log() const;

  // Ends the compositor and removes its runtime folder.
  void Stop();

 private:
  void Start(const HeadlessSwayOptions& options);

  pid_t pid_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::chrono::milliseconds patience_{60000};
  std::filesystem::path runtimeDir_;
  std::string waylandDisplay_;
  std::string swaySocket_;
  std::string error_;
};

}  // namespace vistrello::testing

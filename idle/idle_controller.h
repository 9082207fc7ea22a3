// What the daemon does with idleness, activity, inhibitors and the saver's end, apart from how
// it learns of them: a small state machine the tests drive directly.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vistrello::idle {

class IdleController {
 public:
  struct Actions {
    std::function<bool()> startSaver;    // false when it could not be started
    std::function<void()> stopSaver;     // asks the running saver to end
    std::function<void()> restartTimer;  // a new full idle period from now
    std::function<void(const std::string&)> log;
  };

  explicit IdleController(Actions actions) : actions_(std::move(actions)) {}

  // The user has been idle for the timeout: the saver starts unless an inhibitor holds.
  void OnIdle();
  // Input again: a running saver is asked to end.
  void OnActive();
  // The inhibitors now held, with a description of who holds them ("firefox (video)").
  // When the last one goes while the user is idle, a new full idle period begins.
  void OnInhibitors(std::size_t count, const std::string& holders);
  // The saver ended (asked to, or by itself: input, a failure). While the user still counts
  // as idle, the next start waits for a new full idle period, so that a saver that fails at
  // once is not started again and again.
  void OnSaverEnded();

  bool saverRunning() const { return saverRunning_; }
  bool idle() const { return idle_; }

 private:
  void Log(const std::string& line) {
    if (actions_.log) actions_.log(line);
  }

  Actions actions_;
  bool idle_ = false;
  bool saverRunning_ = false;
  bool stopping_ = false;
  std::size_t inhibitors_ = 0;
};

}  // namespace vistrello::idle

/*
 * Decides when the saver starts, when it is asked to stop and when the idle timer restarts, from
 * four events that share three flags and an inhibitor count; saverRunning_ stays true from a
 * successful start until OnSaverEnded.
 */
#include "idle/idle_controller.h"

namespace vistrello::idle {

void IdleController::OnIdle() {
  idle_ = true;
  if (saverRunning_) return;
  if (inhibitors_ > 0) {
    Log("idle, but kept off by an inhibitor");
    return;
  }
  saverRunning_ = actions_.startSaver && actions_.startSaver();
  stopping_ = false;
}

void IdleController::OnActive() {
  idle_ = false;
  if (!saverRunning_ || stopping_) return;
  stopping_ = true;
  if (actions_.stopSaver) actions_.stopSaver();
}

void IdleController::OnInhibitors(std::size_t count, const std::string& holders) {
  const std::size_t before = inhibitors_;
  inhibitors_ = count;
  if (count > 0) {
    Log("inhibited by " + holders);
    return;
  }
  // Only a drop to zero counts: 2 to 1 has returned above, and 0 to 0 changes nothing.
  if (before == 0) return;
  Log("no inhibitor left");
  if (idle_ && !saverRunning_) {
    idle_ = false;
    if (actions_.restartTimer) actions_.restartTimer();
  }
}

void IdleController::OnSaverEnded() {
  saverRunning_ = false;
  stopping_ = false;
  if (!idle_) return;
  idle_ = false;
  if (actions_.restartTimer) actions_.restartTimer();
}

}  // namespace vistrello::idle

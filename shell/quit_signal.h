// SIGTERM and SIGINT as a request to end. Screen-saver daemons end their savers with SIGTERM
// and wait for them, so every loop that can run for long (the frame loop, a message box)
// answers it at once: while one runs the signals are caught, and the catch wakes it through
// a pipe. At any other time the signals keep their default action (the process ends), so
// that nothing outlives a request nobody would read.
#pragma once

namespace vistrello {

// While at least one scope lives, SIGTERM and SIGINT are caught. The last one to go puts
// back what was there before.
class QuitSignalScope {
 public:
  QuitSignalScope();
  ~QuitSignalScope();
  QuitSignalScope(const QuitSignalScope&) = delete;
  QuitSignalScope& operator=(const QuitSignalScope&) = delete;
};

// Whether a caught signal has asked the process to end (it stays asked).
bool QuitSignalled();

// A descriptor that is readable from the moment a signal was caught; -1 when there is none.
int QuitSignalFd();

// Waits `milliseconds`, or less when a signal is caught meanwhile (or was before); whether
// one was.
bool WaitForQuitSignal(int milliseconds);

}  // namespace vistrello

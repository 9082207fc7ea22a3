/*
 * Turns SIGTERM and SIGINT into a flag and one byte in a non-blocking pipe. The handler sets both,
 * waiting loops test the flag or poll the read end, and a counted scope installs the handler and
 * puts the earlier actions back. The byte is not read back here, so the descriptor stays readable
 * after the first signal.
 */
#include "shell/quit_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace vistrello {

namespace {

volatile sig_atomic_t signalled = 0;
int pipeFds[2] = {-1, -1};

std::mutex scopeMutex;
int scopes = 0;
struct sigaction previousTerm {};
struct sigaction previousInt {};

void Catch(int) {
  // The handler may land between a failing call and the code that reads its errno, so write() must
  // not change it.
  const int saved = errno;
  signalled = 1;
  if (pipeFds[1] >= 0) {
    const char byte = 'q';
    // A full pipe is readable already.
    [[maybe_unused]] const ssize_t written = write(pipeFds[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitSignalScope::QuitSignalScope() {
  std::lock_guard<std::mutex> lock(scopeMutex);
  if (scopes++ > 0) return;
  // The pipe outlives the scopes: a later first scope finds it open and reuses it.
  if (pipeFds[0] < 0 && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
  struct sigaction action {};
  action.sa_handler = Catch;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call of the loop returns with EINTR.
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, &previousTerm);
  sigaction(SIGINT, &action, &previousInt);
}

QuitSignalScope::~QuitSignalScope() {
  std::lock_guard<std::mutex> lock(scopeMutex);
  if (--scopes > 0) return;
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGINT, &previousInt, nullptr);
}

bool QuitSignalled() { return signalled != 0; }

int QuitSignalFd() { return pipeFds[0]; }

bool WaitForQuitSignal(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!QuitSignalled()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    if (pipeFds[0] < 0) {
      // Without a pipe the catch still ends the sleep early (EINTR).
      const timespec pause{static_cast<time_t>(left / 1000),
                           static_cast<long>(left % 1000) * 1000000L};
      nanosleep(&pause, nullptr);
      continue;
    }
    pollfd wait{pipeFds[0], POLLIN, 0};
    // Timeout, EINTR and a readable pipe all lead back to the loop's own tests.
    poll(&wait, 1, static_cast<int>(left));
  }
  return true;
}

}  // namespace vistrello

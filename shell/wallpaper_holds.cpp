/*
 * Builds frame holds, each answering Held at once and offering a descriptor that wakes the frame
 * loop when it is worth asking again. CombineFrameHolds joins several behind one epoll descriptor,
 * and HoldOnBattery pairs a question with a repeating timer.
 */
#include "shell/wallpaper_holds.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "shell/power_watch.h"

namespace vistrello {
namespace {

class CombinedHold : public FrameHold {
 public:
  explicit CombinedHold(std::vector<std::unique_ptr<FrameHold>> holds)
      : holds_(std::move(holds)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    for (const auto& hold : holds_) {
      const int fd = hold->WaitFd();
      // A hold without a descriptor is still asked in Held; it just cannot wake anyone.
      if (fd < 0 || epoll_ < 0) continue;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
  }
  ~CombinedHold() override {
    if (epoll_ >= 0) close(epoll_);
  }

  // Every hold is asked, so each one reads what has come in for it.
  bool Held() override {
    bool held = false;
    // The call stands left of the ||, as the other order would skip the remaining holds once one
    // holds. An unread descriptor would keep the epoll one readable.
    for (const auto& hold : holds_) held = hold->Held() || held;
    return held;
  }

  // Level-triggered: readable while any member's descriptor is.
  int WaitFd() override { return epoll_; }

 private:
  std::vector<std::unique_ptr<FrameHold>> holds_;
  int epoll_ = -1;
};

class BatteryHold : public FrameHold {
 public:
  BatteryHold(std::function<bool()> onBattery, int recheckMilliseconds)
      : onBattery_(std::move(onBattery)),
        timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (timer_ < 0) return;
    itimerspec every{};
    // 1500 gives 1 s and 500000000 ns. An interval of 0 leaves the timer unarmed.
    every.it_interval.tv_sec = recheckMilliseconds / 1000;
    every.it_interval.tv_nsec = static_cast<long>(recheckMilliseconds % 1000) * 1000000L;
    every.it_value = every.it_interval;
    timerfd_settime(timer_, 0, &every, nullptr);
  }
  ~BatteryHold() override {
    if (timer_ >= 0) close(timer_);
  }

  bool Held() override {
    std::uint64_t expirations = 0;
    if (timer_ >= 0) {
      // Empties the timer, or WaitFd would stay readable. The descriptor is non-blocking, so the
      // loop ends when nothing is left.
      while (read(timer_, &expirations, sizeof expirations) > 0) {
      }
    }
    return onBattery_ && onBattery_();
  }

  int WaitFd() override { return timer_; }

 private:
  std::function<bool()> onBattery_;
  int timer_ = -1;
};

}  // namespace

std::unique_ptr<FrameHold> CombineFrameHolds(std::vector<std::unique_ptr<FrameHold>> holds) {
  std::erase_if(holds, [](const std::unique_ptr<FrameHold>& hold) { return !hold; });
  if (holds.empty()) return nullptr;
  if (holds.size() == 1) return std::move(holds.front());
  return std::make_unique<CombinedHold>(std::move(holds));
}

std::unique_ptr<FrameHold> HoldOnBattery(std::function<bool()> onBattery, int recheckMilliseconds) {
  return std::make_unique<BatteryHold>(std::move(onBattery), recheckMilliseconds);
}

std::unique_ptr<FrameHold> HoldOnBatteryFromUPower() {
  std::shared_ptr<PowerWatch> watch = StartPowerWatch();
  // The lambda shares ownership of the watch, keeping it alive as long as the hold.
  return HoldOnBattery([watch] { return watch && watch->OnBattery(); });
}

}  // namespace vistrello

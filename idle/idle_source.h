// Where the daemon learns that the user is idle and active again: one implementation per
// windowing system's idle notification (x11_idle.cpp, ext_idle_notify.cpp, kde_idle.cpp).
// Each runs on the GLib main context of the thread that opened it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vistrello::idle {

struct IdleEvents {
  std::function<void()> idle;    // the user has been idle for the timeout
  std::function<void()> active;  // input again after `idle`
  // The connection to the display is gone: the daemon cannot watch any more.
  std::function<void(const std::string& why)> lost;
};

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // What it watches through, for the daemon's messages ("ext-idle-notify-v1").
  virtual const char* name() const = 0;
  // Starts a new idle period of `timeout` from now, as if the user had just been active; no
  // `active` event is sent for it.
  virtual void Restart(std::chrono::milliseconds timeout) = 0;
};

// Each gives nothing, with the reason in `why`, where its protocol is not offered.
std::unique_ptr<IdleSource> OpenX11Idle(std::chrono::milliseconds timeout, IdleEvents events,
                                        std::string& why);
std::unique_ptr<IdleSource> OpenExtIdleNotify(std::chrono::milliseconds timeout, IdleEvents events,
                                              std::string& why);
std::unique_ptr<IdleSource> OpenKdeIdle(std::chrono::milliseconds timeout, IdleEvents events,
                                        std::string& why);

}  // namespace vistrello::idle

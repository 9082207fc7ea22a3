// Idleness under X11 through the MIT-SCREEN-SAVER extension, for desktops without a
// screen-saver daemon of their own. The server counts the time since the last input (real
// or XTest's); the daemon's own timeout is compared with it, so the server's screen-saver
// settings (xset s) stay the user's. The check is timed for the moment the timeout can be
// reached; while the user is idle, it looks for input a few times a second.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "idle/idle_source.h"

namespace vistrello::idle {
namespace {

// How often input is looked for while the user is idle.
constexpr std::chrono::milliseconds kActivityPoll{200};

class X11Idle : public IdleSource {
 public:
  X11Idle(Display* display, std::chrono::milliseconds timeout, IdleEvents events)
      : display_(display), timeout_(timeout), events_(std::move(events)) {
    info_ = XScreenSaverAllocInfo();
    // Events are never asked for; a readable connection that reads nothing is a server gone.
    watch_ = g_unix_fd_add(ConnectionNumber(display_),
                           static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           &X11Idle::OnReadable, this);
    Restart(timeout);
  }

  ~X11Idle() override {
    if (timer_ != 0) g_source_remove(timer_);
    if (watch_ != 0) g_source_remove(watch_);
    XFree(info_);
    XCloseDisplay(display_);
  }

  const char* name() const override { return "MIT-SCREEN-SAVER"; }

  void Restart(std::chrono::milliseconds timeout) override {
    timeout_ = timeout;
    idle_ = false;
    restartedAt_ = g_get_monotonic_time() / 1000;
    Check();
  }

 private:
  static gboolean OnTimer(gpointer self) {
    auto* me = static_cast<X11Idle*>(self);
    me->timer_ = 0;
    me->Check();
    return G_SOURCE_REMOVE;
  }

  static gboolean OnReadable(gint, GIOCondition condition, gpointer self) {
    auto* me = static_cast<X11Idle*>(self);
    if ((condition & (G_IO_HUP | G_IO_ERR)) == 0) {
      // Errors or other clients' noise: take whatever came in.
      while (XPending(me->display_) > 0) {
        XEvent event;
        XNextEvent(me->display_, &event);
      }
      return G_SOURCE_CONTINUE;
    }
    me->watch_ = 0;
    if (me->events_.lost) me->events_.lost("the X server closed the connection");
    return G_SOURCE_REMOVE;
  }

  // Milliseconds since the last input, or since the last restart when that is more recent.
  std::int64_t IdleMs() {
    if (!XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_)) return 0;
    const std::int64_t sinceRestart = g_get_monotonic_time() / 1000 - restartedAt_;
    return std::min<std::int64_t>(static_cast<std::int64_t>(info_->idle), sinceRestart);
  }

  void Schedule(std::int64_t ms) {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ =
        g_timeout_add(static_cast<guint>(std::max<std::int64_t>(ms, 1)), &X11Idle::OnTimer, this);
  }

  void Check() {
    const std::int64_t idleMs = IdleMs();
    const std::int64_t timeoutMs = timeout_.count();
    if (idle_) {
      if (idleMs < lastIdleMs_) {
        idle_ = false;
        lastIdleMs_ = idleMs;
        Schedule(timeoutMs - idleMs);
        if (events_.active) events_.active();  // may restart this source
        return;
      }
      lastIdleMs_ = idleMs;
      Schedule(kActivityPoll.count());
      return;
    }
    lastIdleMs_ = idleMs;
    if (timeoutMs <= 0 || idleMs < timeoutMs) {
      // Without a timeout nothing starts; a look now and then keeps the connection checked.
      Schedule(timeoutMs <= 0 ? 60000 : timeoutMs - idleMs);
      return;
    }
    idle_ = true;
    Schedule(kActivityPoll.count());
    if (events_.idle) events_.idle();
  }

  Display* display_;
  std::chrono::milliseconds timeout_;
  IdleEvents events_;
  XScreenSaverInfo* info_ = nullptr;
  guint timer_ = 0;
  guint watch_ = 0;
  bool idle_ = false;
  std::int64_t lastIdleMs_ = 0;
  std::int64_t restartedAt_ = 0;
};

}  // namespace

std::unique_ptr<IdleSource> OpenX11Idle(std::chrono::milliseconds timeout, IdleEvents events,
                                        std::string& why) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    why = "cannot open the X display";
    return nullptr;
  }
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    why = "the X server has no MIT-SCREEN-SAVER extension";
    return nullptr;
  }
  return std::make_unique<X11Idle>(display, timeout, std::move(events));
}

}  // namespace vistrello::idle

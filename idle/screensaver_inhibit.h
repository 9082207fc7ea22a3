// org.freedesktop.ScreenSaver on the session bus, as browsers and video players call it to
// keep the screen saver off while they play: Inhibit(application, reason) gives a cookie,
// UnInhibit(cookie) returns it. The name is taken only when no other program owns it (a
// desktop's own service keeps it and may take it over later). A caller that leaves the bus
// (ends, crashes) gives back every cookie it held.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vistrello::idle {

class ScreenSaverInhibit {
 public:
  struct Events {
    // The number of inhibitors held and who holds them ("firefox (video playing), ...").
    std::function<void(std::size_t count, const std::string& holders)> changed;
    std::function<void(const std::string&)> log;
  };

  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) on the thread's GLib main context;
  // without a bus the service is simply absent (logged).
  explicit ScreenSaverInhibit(Events events);
  ~ScreenSaverInhibit();
  ScreenSaverInhibit(const ScreenSaverInhibit&) = delete;
  ScreenSaverInhibit& operator=(const ScreenSaverInhibit&) = delete;

  std::size_t count() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vistrello::idle

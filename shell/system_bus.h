// A connection of the player's own to the system bus. Its signals are delivered in a main
// context of its own: no GLib main loop runs in the player, so the owner runs Dispatch
// whenever it looks at what the bus said (the suspend and power watches).
#pragma once

#include <gio/gio.h>

#include <functional>

namespace vistrello {

class SystemBusConnection {
 public:
  SystemBusConnection() = default;
  SystemBusConnection(const SystemBusConnection&) = delete;
  SystemBusConnection& operator=(const SystemBusConnection&) = delete;
  ~SystemBusConnection();

  // Connects. `setUp` runs with the connection while its context is the thread's default, so
  // that what it subscribes to is delivered there, and returns the subscription (0 for none),
  // which the connection ends with itself. False where there is no system bus.
  bool Open(const std::function<guint(GDBusConnection*)>& setUp);

  // Runs the handlers of what has arrived, without waiting.
  void Dispatch();

 private:
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace vistrello

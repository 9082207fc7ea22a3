// System suspend on Linux: logind announces it with the PrepareForSleep signal on the system
// bus. Where there is no system bus (a container, a headless machine) nothing is watched.
#include "shell/suspend_watch.h"

#include <gio/gio.h>

#include "shell/system_bus.h"

namespace vistrello {

namespace {

class LogindSuspendWatch : public SuspendWatch {
 public:
  bool Connect() {
    // Only logind's own signal counts: the bus routes only what the owner of its name sent.
    return bus_.Open([this](GDBusConnection* connection) {
      return g_dbus_connection_signal_subscribe(
          connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &LogindSuspendWatch::OnSignal, this, nullptr);
    });
  }

  bool PollSuspend() override {
    bus_.Dispatch();
    const bool seen = suspending_;
    suspending_ = false;
    return seen;
  }

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    gboolean start = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
      g_variant_get(parameters, "(b)", &start);
    // True before sleeping, false after waking.
    if (start) static_cast<LogindSuspendWatch*>(self)->suspending_ = true;
  }

  SystemBusConnection bus_;
  bool suspending_ = false;
};

}  // namespace

std::unique_ptr<SuspendWatch> StartSuspendWatch() {
  auto watch = std::make_unique<LogindSuspendWatch>();
  if (!watch->Connect()) return nullptr;
  return watch;
}

}  // namespace vistrello

// System suspend on Linux: logind announces it with the PrepareForSleep signal on the system
// bus. Where there is no system bus (a container, a headless machine) nothing is watched.
#include "shell/suspend_watch.h"

#include <gio/gio.h>

namespace vistrello {

namespace {

class LogindSuspendWatch : public SuspendWatch {
 public:
  ~LogindSuspendWatch() override {
    if (connection_ != nullptr) {
      if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
      g_object_unref(connection_);
    }
    if (context_ != nullptr) {
      // Let the unsubscription's clean-up run before the context goes.
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_main_context_unref(context_);
    }
  }

  bool Connect() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) return false;
    context_ = g_main_context_new();
    // The signal is delivered in our own context, which PollSuspend runs: no main loop of
    // GLib's runs in this program.
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ != nullptr) {
      g_dbus_connection_set_exit_on_close(connection_, FALSE);
      // Only logind's own signal counts: the bus routes only what the owner of its name sent.
      subscription_ = g_dbus_connection_signal_subscribe(
          connection_, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
          "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &LogindSuspendWatch::OnSignal, this, nullptr);
    }
    g_main_context_pop_thread_default(context_);
    return connection_ != nullptr;
  }

  bool PollSuspend() override {
    while (g_main_context_iteration(context_, FALSE)) {
    }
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

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  bool suspending_ = false;
};

}  // namespace

std::unique_ptr<SuspendWatch> StartSuspendWatch() {
  auto watch = std::make_unique<LogindSuspendWatch>();
  if (!watch->Connect()) return nullptr;
  return watch;
}

}  // namespace vistrello

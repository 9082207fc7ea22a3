// UPower keeps OnBattery on its manager object and announces changes with the standard
// PropertiesChanged signal. The value is read once when the watch starts and then taken from
// the signals, which are delivered in a context of the watch's own (no GLib main loop runs in
// the player): OnBattery runs it without waiting.
#include "shell/power_watch.h"

#include <gio/gio.h>

#include <cstring>

namespace vistrello {

namespace {

constexpr const char* kUPowerName = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// A bus that does not answer at once is not waited for long: the saver is starting.
constexpr int kCallTimeoutMilliseconds = 1000;

class UPowerWatch : public PowerWatch {
 public:
  ~UPowerWatch() override {
    if (connection_ != nullptr) {
      if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
      g_object_unref(connection_);
    }
    if (context_ != nullptr) {
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_main_context_unref(context_);
    }
  }

  bool Connect() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) return false;
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    bool known = false;
    if (connection_ != nullptr) {
      g_dbus_connection_set_exit_on_close(connection_, FALSE);
      // Subscribed before the first read, so that no change between the two is lost. Only
      // UPower's own signal counts: the bus routes only what the owner of its name sent.
      subscription_ = g_dbus_connection_signal_subscribe(
          connection_, kUPowerName, kPropertiesInterface, "PropertiesChanged", kUPowerPath,
          kUPowerName, G_DBUS_SIGNAL_FLAGS_NONE, &UPowerWatch::OnSignal, this, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, kUPowerName, kUPowerPath, kPropertiesInterface, "Get",
          g_variant_new("(ss)", kUPowerName, "OnBattery"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMilliseconds, nullptr, nullptr);
      if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
          onBattery_ = g_variant_get_boolean(value);
          known = true;
        }
        g_variant_unref(value);
        g_variant_unref(reply);
      }
    }
    g_main_context_pop_thread_default(context_);
    return known;
  }

  bool OnBattery() override {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return onBattery_;
  }

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
    if (std::strcmp(interface, kUPowerName) == 0) {
      gboolean onBattery = FALSE;
      if (g_variant_lookup(changed, "OnBattery", "b", &onBattery))
        static_cast<UPowerWatch*>(self)->onBattery_ = onBattery;
    }
    g_variant_unref(changed);
    g_variant_unref(invalidated);
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  bool onBattery_ = false;
};

}  // namespace

std::unique_ptr<PowerWatch> StartPowerWatch() {
  auto watch = std::make_unique<UPowerWatch>();
  if (!watch->Connect()) return nullptr;
  return watch;
}

}  // namespace vistrello

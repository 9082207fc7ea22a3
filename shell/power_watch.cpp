// UPower keeps OnBattery on its manager object and announces changes with the standard
// PropertiesChanged signal. The value is read once when the watch starts and then taken from
// the signals, which are delivered in a context of the watch's own (no GLib main loop runs in
// the player): OnBattery runs it without waiting.
#include "shell/power_watch.h"

#include <gio/gio.h>

#include <cstring>

#include "shell/system_bus.h"

namespace vistrello {

namespace {

constexpr const char* kUPowerName = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// A bus that does not answer at once is not waited for long: the saver is starting.
constexpr int kCallTimeoutMilliseconds = 1000;

class UPowerWatch : public PowerWatch {
 public:
  bool Connect() {
    bool known = false;
    // Subscribed before the first read, so that no change between the two is lost. Only
    // UPower's own signal counts: the bus routes only what the owner of its name sent.
    bus_.Open([this, &known](GDBusConnection* connection) {
      const guint subscription = g_dbus_connection_signal_subscribe(
          connection, kUPowerName, kPropertiesInterface, "PropertiesChanged", kUPowerPath,
          kUPowerName, G_DBUS_SIGNAL_FLAGS_NONE, &UPowerWatch::OnSignal, this, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, kUPowerName, kUPowerPath, kPropertiesInterface, "Get",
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
      return subscription;
    });
    return known;
  }

  bool OnBattery() override {
    bus_.Dispatch();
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

  SystemBusConnection bus_;
  bool onBattery_ = false;
};

}  // namespace

std::unique_ptr<PowerWatch> StartPowerWatch() {
  auto watch = std::make_unique<UPowerWatch>();
  if (!watch->Connect()) return nullptr;
  return watch;
}

}  // namespace vistrello

// A private bus that stands in for the system bus, and UPower's manager object on it, served
// by the test on a thread of its own (the battery watch reads OnBattery with a call that waits
// for the answer).
#pragma once

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace vistrello::testing {

// A dbus-daemon of the test's own; its address, and DBUS_SYSTEM_BUS_ADDRESS pointing at it
// while the object lives (`setVariable`).
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(bool setVariable = true) : setVariable_(setVariable) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string print = "--print-address=" + std::to_string(fds[1]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", print.c_str(), nullptr};
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    close(fds[1]);
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&wait, 1, 60'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
      address_ += c;
    close(fds[0]);
    if (!address_.empty() && setVariable_) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSystemBus() {
    if (setVariable_) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  bool setVariable_;
  pid_t pid_ = -1;
  std::string address_;
};

inline GDBusConnection* ConnectToBus(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Ends `loop`, which runs `context` on a thread of its own, through that context: a quit
// before the loop runs would be lost, and a join of the thread would wait for ever.
inline void QuitInItsContext(GMainLoop* loop, GMainContext* context) {
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop, nullptr);
  g_source_attach(quit, context);
  g_source_unref(quit);
}

inline constexpr const char* kFakeUPowerIntrospection =
    "<node><interface name='org.freedesktop.UPower'>"
    "<property name='OnBattery' type='b' access='read'/>"
    "<property name='DaemonVersion' type='s' access='read'/>"
    "</interface></node>";

// UPower's manager object with its OnBattery property, served on a thread of its own (the
// watch reads it with a call that waits for the answer).
class FakeUPower {
 public:
  FakeUPower(const std::string& address, bool onBattery) : onBattery_(onBattery) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    connection_ = ConnectToBus(address);
    if (connection_ != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFakeUPowerIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {nullptr, &FakeUPower::GetProperty, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/UPower", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.UPower", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeUPower() {
    QuitInItsContext(loop_, context_);
    thread_.join();
    if (connection_ != nullptr) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool connected() const { return connection_ != nullptr; }

  // Changes the value and announces it as UPower does.
  void Set(bool onBattery) {
    onBattery_ = onBattery;
    Announce(connection_, "OnBattery", g_variant_new_boolean(onBattery));
  }

  // A change of another property.
  void AnnounceOther() { Announce(connection_, "DaemonVersion", g_variant_new_string("2")); }

  static void Announce(GDBusConnection* from, const char* property, GVariant* value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, value);
    g_dbus_connection_emit_signal(
        from, nullptr, "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.UPower", &changed, nullptr), nullptr);
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
  }

 private:
  static GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer self) {
    if (std::string(name) == "OnBattery")
      return g_variant_new_boolean(static_cast<FakeUPower*>(self)->onBattery_.load());
    return g_variant_new_string("1.90");
  }

  std::atomic<bool> onBattery_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace vistrello::testing

// The battery watch against a private bus standing in for the system bus, with the test as
// UPower on it.
#include "shell/power_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace vistrello {
namespace {

using namespace std::chrono_literals;

// A dbus-daemon of the test's own; its address, and the variable pointing at it while the
// object lives.
class PrivateSystemBus {
 public:
  PrivateSystemBus() {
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
    if (!address_.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSystemBus() {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

GDBusConnection* Connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

constexpr const char* kIntrospection =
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
    connection_ = Connect(address);
    if (connection_ != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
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
    g_main_loop_quit(loop_);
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

// Asks the watch until it answers `expected` (true), or for `limit` (false).
bool WaitForAnswer(PowerWatch& watch, bool expected,
                   std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (watch.OnBattery() != expected) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PowerWatch, NothingWithoutASystemBus) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vistrello-test-bus", 1);
  EXPECT_EQ(StartPowerWatch(), nullptr);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(PowerWatch, NothingWithoutUPowerOnTheBus) {
  const PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is not installed (scripts/setup.sh)";
  EXPECT_EQ(StartPowerWatch(), nullptr);
}

TEST(PowerWatch, FollowsOnBatteryFromUPowerOnly) {
  const PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is not installed (scripts/setup.sh)";
  for (const bool atStart : {false, true}) {
    FakeUPower upower(bus.address(), atStart);
    ASSERT_TRUE(upower.connected());
    std::unique_ptr<PowerWatch> watch = StartPowerWatch();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->OnBattery(), atStart);
    upower.Set(!atStart);
    EXPECT_TRUE(WaitForAnswer(*watch, !atStart)) << "the change was not seen";
    upower.Set(atStart);
    EXPECT_TRUE(WaitForAnswer(*watch, atStart)) << "the change back was not seen";
  }

  FakeUPower upower(bus.address(), false);
  std::unique_ptr<PowerWatch> watch = StartPowerWatch();
  ASSERT_NE(watch, nullptr);
  // Another property's change, and anyone but UPower announcing OnBattery, change nothing.
  upower.AnnounceOther();
  GDBusConnection* stranger = Connect(bus.address());
  ASSERT_NE(stranger, nullptr);
  FakeUPower::Announce(stranger, "OnBattery", g_variant_new_boolean(TRUE));
  g_object_unref(stranger);
  EXPECT_FALSE(WaitForAnswer(*watch, true, 1s)) << "a stranger's signal counted";
}

}  // namespace
}  // namespace vistrello

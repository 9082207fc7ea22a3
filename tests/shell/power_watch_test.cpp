// The battery watch against a private bus standing in for the system bus, with the test as
// UPower on it.
#include "shell/power_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/fake_upower.h"

namespace vistrello {
namespace {

using namespace std::chrono_literals;

using testing::ConnectToBus;
using testing::FakeUPower;
using testing::PrivateSystemBus;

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
  GDBusConnection* stranger = ConnectToBus(bus.address());
  ASSERT_NE(stranger, nullptr);
  FakeUPower::Announce(stranger, "OnBattery", g_variant_new_boolean(TRUE));
  g_object_unref(stranger);
  EXPECT_FALSE(WaitForAnswer(*watch, true, 1s)) << "a stranger's signal counted";
}

}  // namespace
}  // namespace vistrello

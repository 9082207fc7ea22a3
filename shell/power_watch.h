// Tells whether the machine runs on its battery: UPower's OnBattery property on the system bus,
// followed through its PropertiesChanged signal.
#pragma once

#include <memory>

namespace vistrello {

class PowerWatch {
 public:
  virtual ~PowerWatch() = default;
  // Whether the machine ran on its battery when last told; never blocks.
  virtual bool OnBattery() = 0;
};

// Watches the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket). Nothing (and no
// message) when there is no system bus or no UPower on it.
std::unique_ptr<PowerWatch> StartPowerWatch();

}  // namespace vistrello

// Tells when the system is about to suspend (logind's PrepareForSleep on the system bus).
#pragma once

#include <memory>

namespace vistrello {

class SuspendWatch {
 public:
  virtual ~SuspendWatch() = default;
  // Whether a suspend was announced since the last call; never blocks.
  virtual bool PollSuspend() = 0;
};

// Watches the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket); nothing (and no
// message) when there is no system bus to connect to.
std::unique_ptr<SuspendWatch> StartSuspendWatch();

}  // namespace vistrello

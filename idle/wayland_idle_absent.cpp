// A build without the Wayland protocol code: under Wayland there is nothing to watch.
#include "idle/idle_source.h"

namespace vistrello::idle {

std::unique_ptr<IdleSource> OpenExtIdleNotify(std::chrono::milliseconds, IdleEvents,
                                              std::string& why) {
  why = "built without Wayland's protocols";
  return nullptr;
}

std::unique_ptr<IdleSource> OpenKdeIdle(std::chrono::milliseconds, IdleEvents, std::string& why) {
  why = "built without Wayland's protocols";
  return nullptr;
}

}  // namespace vistrello::idle

// The daemon's connection to a Wayland compositor, shared by the two idle protocols: the
// globals it offers, the first seat, and the connection's events dispatched from the GLib main
// context.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vistrello::idle {

class WaylandConnection {
 public:
  // Nothing, with the reason in `why`, without a compositor or a seat.
  static std::unique_ptr<WaylandConnection> Open(std::string& why);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Binds the global of `interface` (at most `version`); nullptr when it is not offered.
  void* Bind(const wl_interface* interface, std::uint32_t version);
  wl_seat* seat() const { return seat_; }

  // Starts dispatching from the main context; `lost` hears of the compositor's end.
  void Watch(std::function<void(const std::string&)> lost);
  // Sends what was asked for.
  void Flush() { wl_display_flush(display_); }

 private:
  WaylandConnection() = default;
  struct Global {
    std::uint32_t name;
    std::string interface;
    std::uint32_t version;
  };
  static void OnGlobal(void* self, wl_registry*, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<Global> globals_;
  unsigned watch_ = 0;
  std::function<void(const std::string&)> lost_;
};

}  // namespace vistrello::idle

/*
 * Opens the display, collects the globals it announces and feeds its socket into the GLib main
 * loop. Open has to finish before Bind can find anything, and events reach their listeners once
 * Watch has been called. When the display fails, the loop source removes itself and the lost
 * callback runs.
 */
#include "idle/wayland_connection.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vistrello::idle {

std::unique_ptr<WaylandConnection> WaylandConnection::Open(std::string& why) {
  std::unique_ptr<WaylandConnection> c(new WaylandConnection);
  c->display_ = wl_display_connect(nullptr);
  if (c->display_ == nullptr) {
    why = std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno);
    return nullptr;
  }
  static const wl_registry_listener listener = {&WaylandConnection::OnGlobal,
                                                &WaylandConnection::OnGlobalRemove};
  c->registry_ = wl_display_get_registry(c->display_);
  wl_registry_add_listener(c->registry_, &listener, c.get());
  // Waits until the compositor has answered the registry request, so globals_ is filled before the
  // seat is looked up.
  if (wl_display_roundtrip(c->display_) < 0) {
    why = "the Wayland compositor closed the connection";
    return nullptr;
  }
  c->seat_ = static_cast<wl_seat*>(c->Bind(&wl_seat_interface, 1));
  if (c->seat_ == nullptr) {
    why = "the Wayland compositor offers no seat";
    return nullptr;
  }
  return c;
}

WaylandConnection::~WaylandConnection() {
  // The loop source goes first, as disconnecting closes the descriptor it polls; the proxies also
  // have to go before their display.
  if (watch_ != 0) g_source_remove(watch_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void WaylandConnection::OnGlobal(void* self, wl_registry*, std::uint32_t name,
                                 const char* interface, std::uint32_t version) {
  static_cast<WaylandConnection*>(self)->globals_.push_back({name, interface, version});
}

void* WaylandConnection::Bind(const wl_interface* interface, std::uint32_t version) {
  // Takes the first match and the lower of the two versions: asking for 1 where 4 is offered binds
  // 1.
  for (const Global& g : globals_)
    if (g.interface == interface->name)
      return wl_registry_bind(registry_, g.name, interface, std::min(version, g.version));
  return nullptr;
}

void WaylandConnection::Watch(std::function<void(const std::string&)> lost) {
  lost_ = std::move(lost);
  Flush();
  watch_ = g_unix_fd_add(
      wl_display_get_fd(display_), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](gint, GIOCondition condition, gpointer self) -> gboolean {
        auto* me = static_cast<WaylandConnection*>(self);
        // The events of a readable connection; the requests their handlers made.
        if ((condition & G_IO_IN) != 0 && wl_display_dispatch(me->display_) >= 0) {
          wl_display_flush(me->display_);
          return G_SOURCE_CONTINUE;
        }
        // The source ends with the return below, so the destructor must not remove it again.
        me->watch_ = 0;
        if (me->lost_) me->lost_("the Wayland compositor closed the connection");
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace vistrello::idle

// Idleness from the compositor through KDE's org_kde_kwin_idle, where ext-idle-notify-v1 is
// not offered yet (sway 1.7 of Debian 12, older KWin). The compositor counts the idle time and
// honours its idle inhibitors.
#include <kde-idle-client-protocol.h>

#include "idle/idle_source.h"
#include "idle/wayland_connection.h"

namespace vistrello::idle {
namespace {

// Holds at most one timeout object, which Restart replaces. The raw pointer given to the listener
// stays valid because the destructor releases that object before the members go.
class KdeIdle : public IdleSource {
 public:
  KdeIdle(std::unique_ptr<WaylandConnection> connection, org_kde_kwin_idle* idle,
          std::chrono::milliseconds timeout, IdleEvents events)
      : connection_(std::move(connection)), idle_(idle), events_(std::move(events)) {
    connection_->Watch(events_.lost);
    Restart(timeout);
  }

  // The protocol objects go before connection_, which as a member is destroyed after this body and
  // then disconnects the display they belong to. The flush sends the release requests while the
  // connection is still open.
  ~KdeIdle() override {
    if (timeout_ != nullptr) org_kde_kwin_idle_timeout_release(timeout_);
    org_kde_kwin_idle_destroy(idle_);
    connection_->Flush();
  }

  const char* name() const override { return "org_kde_kwin_idle"; }

  void Restart(std::chrono::milliseconds timeout) override {
    if (timeout_ != nullptr) org_kde_kwin_idle_timeout_release(timeout_);
    // A timeout of 0 leaves no timeout object, so neither idle nor active arrives until a later
    // Restart with a positive value.
    timeout_ = nullptr;
    if (timeout.count() > 0) {
      // libwayland keeps the pointer to the listener, not a copy, so the table has to outlive this
      // call.
      static const org_kde_kwin_idle_timeout_listener listener = {
          +[](void* self, org_kde_kwin_idle_timeout*) {
            auto& events = static_cast<KdeIdle*>(self)->events_;
            if (events.idle) events.idle();
          },
          +[](void* self, org_kde_kwin_idle_timeout*) {
            auto& events = static_cast<KdeIdle*>(self)->events_;
            if (events.active) events.active();
          }};
      timeout_ = org_kde_kwin_idle_get_idle_timeout(idle_, connection_->seat(),
                                                    static_cast<std::uint32_t>(timeout.count()));
      org_kde_kwin_idle_timeout_add_listener(timeout_, &listener, this);
    }
    // Requests stay in a buffer until a flush, and a restart can come from a callback that is not
    // part of a Wayland dispatch.
    connection_->Flush();
  }

 private:
  std::unique_ptr<WaylandConnection> connection_;
  org_kde_kwin_idle* idle_;
  org_kde_kwin_idle_timeout* timeout_ = nullptr;
  IdleEvents events_;
};

}  // namespace

std::unique_ptr<IdleSource> OpenKdeIdle(std::chrono::milliseconds timeout, IdleEvents events,
                                        std::string& why) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::Open(why);
  if (!connection) return nullptr;
  auto* idle = static_cast<org_kde_kwin_idle*>(connection->Bind(&org_kde_kwin_idle_interface, 1));
  if (idle == nullptr) {
    why = "no org_kde_kwin_idle";
    return nullptr;
  }
  return std::make_unique<KdeIdle>(std::move(connection), idle, timeout, std::move(events));
}

}  // namespace vistrello::idle

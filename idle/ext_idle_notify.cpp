// Idleness from the compositor through ext-idle-notify-v1 (sway 1.8 and later, KWin 5.27,
// Wayfire, labwc...). The compositor counts the idle time and honours its idle inhibitors
// (a full-screen video, a program holding zwp_idle_inhibitor_v1).
#include <ext-idle-notify-v1-client-protocol.h>

#include "idle/idle_source.h"
#include "idle/wayland_connection.h"

namespace vistrello::idle {
namespace {

// Holds at most one notification at a time. The listener gets a raw pointer to this object, so the
// object must outlive its notification.
class ExtIdleNotify : public IdleSource {
 public:
  ExtIdleNotify(std::unique_ptr<WaylandConnection> connection, ext_idle_notifier_v1* notifier,
                std::chrono::milliseconds timeout, IdleEvents events)
      : connection_(std::move(connection)), notifier_(notifier), events_(std::move(events)) {
    // Uses the member, since the parameter `events` has already been moved from.
    connection_->Watch(events_.lost);
    Restart(timeout);
  }

  ~ExtIdleNotify() override {
    // The proxies go first, while connection_ is still open; members are destroyed only after this
    // body. The flush then sends the buffered destroy requests.
    if (notification_ != nullptr) ext_idle_notification_v1_destroy(notification_);
    ext_idle_notifier_v1_destroy(notifier_);
    connection_->Flush();
  }

  const char* name() const override { return "ext-idle-notify-v1"; }

  void Restart(std::chrono::milliseconds timeout) override {
    // A notification's timeout is fixed at creation, so a new timeout needs a new notification.
    if (notification_ != nullptr) ext_idle_notification_v1_destroy(notification_);
    notification_ = nullptr;
    // Zero or a negative timeout leaves no notification, so neither callback fires until a later
    // Restart. It also keeps negative counts from wrapping in the unsigned cast below.
    if (timeout.count() > 0) {
      // Static because libwayland keeps the pointer to the listener instead of copying it.
      static const ext_idle_notification_v1_listener listener = {
          +[](void* self, ext_idle_notification_v1*) {
            auto& events = static_cast<ExtIdleNotify*>(self)->events_;
            if (events.idle) events.idle();
          },
          +[](void* self, ext_idle_notification_v1*) {
            auto& events = static_cast<ExtIdleNotify*>(self)->events_;
            if (events.active) events.active();
          }};
      notification_ = ext_idle_notifier_v1_get_idle_notification(
          notifier_, static_cast<std::uint32_t>(timeout.count()), connection_->seat());
      ext_idle_notification_v1_add_listener(notification_, &listener, this);
    }
    // Also needed when no notification was made, so that the old one's destroy request goes out.
    connection_->Flush();
  }

 private:
  std::unique_ptr<WaylandConnection> connection_;
  ext_idle_notifier_v1* notifier_;
  ext_idle_notification_v1* notification_ = nullptr;
  IdleEvents events_;
};

}  // namespace

std::unique_ptr<IdleSource> OpenExtIdleNotify(std::chrono::milliseconds timeout, IdleEvents events,
                                              std::string& why) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::Open(why);
  if (!connection) return nullptr;
  auto* notifier =
      static_cast<ext_idle_notifier_v1*>(connection->Bind(&ext_idle_notifier_v1_interface, 1));
  // Returning here also releases the connection, which is still owned by the local pointer.
  if (notifier == nullptr) {
    why = "no ext-idle-notify-v1";
    return nullptr;
  }
  return std::make_unique<ExtIdleNotify>(std::move(connection), notifier, timeout,
                                         std::move(events));
}

}  // namespace vistrello::idle

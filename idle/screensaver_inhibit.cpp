/*
 * Keeps a table of inhibitors that programs on the session bus add and remove, and reports its
 * size and holders after each change. The constructor asks for the bus name; GLib then calls OnBus
 * to register the objects, and OnAcquired or OnLost with the outcome. Method calls arrive in
 * OnCall, and OnVanished drops the entries of a caller that left the bus. These callbacks share
 * one State through a raw pointer, so the destructor has to detach them before State is freed.
 */
#include "idle/screensaver_inhibit.h"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <vector>

namespace vistrello::idle {

namespace {

constexpr const char* kName = "org.freedesktop.ScreenSaver";
constexpr const char* kInterfaceXml =
    "<node>"
    "  <interface name='org.freedesktop.ScreenSaver'>"
    "    <method name='Inhibit'>"
    "      <arg type='s' name='application_name' direction='in'/>"
    "      <arg type='s' name='reason_for_inhibit' direction='in'/>"
    "      <arg type='u' name='cookie' direction='out'/>"
    "    </method>"
    "    <method name='UnInhibit'>"
    "      <arg type='u' name='cookie' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";
// Programs call either path.
constexpr const char* kPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};

}  // namespace

struct ScreenSaverInhibit::State {
  struct Holder {
    std::string sender;  // the caller's unique bus name
    std::string description;
  };

  Events events;
  guint owner = 0;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::vector<guint> registrations;
  // Ordered by cookie, so until the numbers wrap the holders are listed in the order they asked.
  std::map<std::uint32_t, Holder> cookies;
  // One watch serves all cookies of a sender; it goes with the last of them.
  std::map<std::string, guint> watches;  // sender -> its name watch
  std::uint32_t nextCookie = 1;

  void Log(const std::string& line) const {
    if (events.log) events.log(line);
  }

  // Call it after the table has been updated, since it reports what is there now. Two entries give
  // 2 and a text such as "firefox (video), mpv (playing)"; none gives 0 and an empty text.
  void Changed() {
    std::string holders;
    for (const auto& [cookie, holder] : cookies)
      holders += (holders.empty() ? "" : ", ") + holder.description;
    if (events.changed) events.changed(cookies.size(), holders);
  }

  // Drops the sender's watch once it holds no cookie.
  void Unwatch(const std::string& sender) {
    for (const auto& [cookie, holder] : cookies)
      if (holder.sender == sender) return;
    if (const auto it = watches.find(sender); it != watches.end()) {
      g_bus_unwatch_name(it->second);
      watches.erase(it);
    }
  }

  // Removes all the sender's cookies first and reports once, so a program that held three causes
  // one change and not three.
  static void OnVanished(GDBusConnection*, const gchar* name, gpointer self) {
    auto* me = static_cast<State*>(self);
    const std::string sender = name;
    bool dropped = false;
    for (auto it = me->cookies.begin(); it != me->cookies.end();) {
      if (it->second.sender == sender) {
        me->Log("inhibitor gone with its program: " + it->second.description);
        it = me->cookies.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    if (const auto it = me->watches.find(sender); it != me->watches.end()) {
      g_bus_unwatch_name(it->second);
      me->watches.erase(it);
    }
    if (dropped) me->Changed();
  }

  static void OnCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer self) {
    auto* me = static_cast<State*>(self);
    const std::string who = sender != nullptr ? sender : "";
    if (g_strcmp0(method, "Inhibit") == 0) {
      const gchar* application = nullptr;
      const gchar* reason = nullptr;
      // The & in the format borrows the strings from parameters, so they are copied into the table
      // below and not kept as pointers.
      g_variant_get(parameters, "(&s&s)", &application, &reason);
      const std::uint32_t cookie = me->nextCookie++;
      // After cookie 4294967295 the counter wraps to 0, which is skipped: callers never receive 0
      // as a cookie.
      if (me->nextCookie == 0) me->nextCookie = 1;
      me->cookies[cookie] = {who, std::string(application) + " (" + reason + ")"};
      // A second Inhibit from the same sender finds its watch already there. Without this test the
      // first watch's id would be overwritten and could no longer be removed.
      if (!who.empty() && me->watches.count(who) == 0)
        me->watches[who] =
            g_bus_watch_name_on_connection(connection, who.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           nullptr, &State::OnVanished, me, nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
      me->Changed();
      return;
    }
    if (g_strcmp0(method, "UnInhibit") == 0) {
      std::uint32_t cookie = 0;
      g_variant_get(parameters, "(u)", &cookie);
      const auto it = me->cookies.find(cookie);
      if (it == me->cookies.end()) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no inhibitor has this cookie");
        return;
      }
      // Copied because erasing the entry destroys the string, and Unwatch must run after the erase
      // to see whether the sender still holds another cookie.
      const std::string holderSender = it->second.sender;
      me->cookies.erase(it);
      me->Unwatch(holderSender);
      // A null value sends an empty reply, which matches a method declared without output.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      me->Changed();
      return;
    }
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
  }

  // GLib calls this once connected but before it requests the name, so the objects are in place by
  // the time callers can reach them under it.
  static void OnBus(GDBusConnection* connection, const gchar*, gpointer self) {
    auto* me = static_cast<State*>(self);
    me->connection = connection;
    static const GDBusInterfaceVTable vtable = {&State::OnCall, nullptr, nullptr, {}};
    for (const char* path : kPaths) {
      GError* error = nullptr;
      const guint id = g_dbus_connection_register_object(connection, path, me->node->interfaces[0],
                                                         &vtable, me, nullptr, &error);
      // One path that cannot be registered is logged and the other is still offered; only ids that
      // worked are kept for Unregister.
      if (id == 0) {
        me->Log(std::string("cannot offer ") + path + ": " + error->message);
        g_error_free(error);
      } else {
        me->registrations.push_back(id);
      }
    }
  }

  static void OnAcquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<State*>(self)->Log(std::string("serving ") + kName + " on the session bus");
  }

  static void OnLost(GDBusConnection* connection, const gchar*, gpointer self) {
    auto* me = static_cast<State*>(self);
    if (connection == nullptr) {
      me->Log("no session bus: programs cannot keep the saver off through it");
    } else {
      me->Log(std::string("another program serves ") + kName +
              ": inhibitors go to it, not to this daemon");
    }
    me->Unregister();
    // Callers would now send their UnInhibit elsewhere, so cookies kept here could hold the saver
    // off for good. Reporting the empty table lets the controller begin a new idle period.
    if (!me->cookies.empty()) {
      me->cookies.clear();
      me->Changed();
    }
  }

  // Can run twice, from OnLost and then from the destructor: the lists are emptied, so the second
  // run finds nothing to release.
  void Unregister() {
    if (connection != nullptr)
      for (const guint id : registrations) g_dbus_connection_unregister_object(connection, id);
    registrations.clear();
    for (const auto& [sender, watch] : watches) g_bus_unwatch_name(watch);
    watches.clear();
  }
};

ScreenSaverInhibit::ScreenSaverInhibit(Events events) : state_(std::make_unique<State>()) {
  state_->events = std::move(events);
  state_->node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  // Replacement is allowed, so another service can take the name later; without queueing, a name
  // already owned leads straight to OnLost.
  state_->owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, kName,
                     static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT |
                                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE),
                     &State::OnBus, &State::OnAcquired, &State::OnLost, state_.get(), nullptr);
}

ScreenSaverInhibit::~ScreenSaverInhibit() {
  state_->Unregister();
  g_bus_unown_name(state_->owner);
  g_dbus_node_info_unref(state_->node);
}

std::size_t ScreenSaverInhibit::count() const { return state_->cookies.size(); }

}  // namespace vistrello::idle

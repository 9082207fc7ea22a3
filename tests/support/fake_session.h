// Stand-ins for the services that tell whether the session is locked or blanked: logind's
// manager, user and session objects (LockedHint) and a session-bus screen saver
// (org.freedesktop.ScreenSaver's GetActive and ActiveChanged), each served by the test on a
// thread of its own on a private bus (tests/support/fake_upower.h).
#pragma once

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fake_upower.h"

namespace vistrello::testing {

// One object (or several) under a bus name, served on a thread of its own. `Method` answers
// calls, `Property` reads properties; both run on that thread.
class FakeBusService {
 public:
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;
  virtual ~FakeBusService() {
    Stop();
    if (connection_ != nullptr) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool connected() const { return connection_ != nullptr; }
  GDBusConnection* connection() const { return connection_; }

  // Gives up the bus name (the service ends, as far as its watchers can tell).
  void ReleaseName() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

  void Emit(const char* path, const char* interface, const char* signal, GVariant* arguments) {
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, signal, arguments,
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 protected:
  FakeBusService(const std::string& address, std::string name) : name_(std::move(name)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    connection_ = ConnectToBus(address);
  }

  // Registers the objects (introspection XML of one interface each, at `paths`), takes the
  // name and starts serving.
  void Serve(const std::vector<std::pair<std::string, std::string>>& objects) {
    if (connection_ == nullptr) return;
    g_main_context_push_thread_default(context_);
    static const GDBusInterfaceVTable vtable = {
        &FakeBusService::OnMethod, &FakeBusService::OnProperty, nullptr, {}};
    for (const auto& [path, xml] : objects) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
      g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  // Ends the serving thread; each derived class does so first in its destructor, while what
  // its handlers read is still there.
  void Stop() {
    if (!thread_.joinable()) return;
    QuitInItsContext(loop_, context_);
    thread_.join();
  }

  // The answer to a call (null: an error); the arguments are the call's.
  virtual GVariant* Method(const std::string& path, const std::string& method,
                           GVariant* arguments) = 0;
  virtual GVariant* Property(const std::string& path, const std::string& name) = 0;

 private:
  static void OnMethod(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                       const gchar* method, GVariant* arguments, GDBusMethodInvocation* invocation,
                       gpointer self) {
    if (GVariant* answer = static_cast<FakeBusService*>(self)->Method(path, method, arguments))
      g_dbus_method_invocation_return_value(invocation, answer);
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no such thing");
  }
  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                              const gchar* name, GError** error, gpointer self) {
    GVariant* value = static_cast<FakeBusService*>(self)->Property(path, name);
    if (value == nullptr)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return value;
  }

  std::string name_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

// logind with one user and one session: found by the session's id, by the pid of a process in
// it, or as the user's graphical session (`findable` says which of these answer).
class FakeLogind : public FakeBusService {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_37";
  static constexpr const char* kSessionId = "7";
  enum class Findable { ById, ByPid, AsUsersDisplay };

  FakeLogind(const std::string& address, bool locked, Findable findable)
      : FakeBusService(address, "org.freedesktop.login1"), locked_(locked), findable_(findable) {
    Serve({{"/org/freedesktop/login1",
            "<node><interface name='org.freedesktop.login1.Manager'>"
            "<method name='GetSession'><arg type='s' direction='in'/>"
            "<arg type='o' direction='out'/></method>"
            "<method name='GetSessionByPID'><arg type='u' direction='in'/>"
            "<arg type='o' direction='out'/></method>"
            "<method name='GetUser'><arg type='u' direction='in'/>"
            "<arg type='o' direction='out'/></method>"
            "</interface></node>"},
           {kUserPath,
            "<node><interface name='org.freedesktop.login1.User'>"
            "<property name='Display' type='(so)' access='read'/></interface></node>"},
           {kSessionPath,
            "<node><interface name='org.freedesktop.login1.Session'>"
            "<property name='LockedHint' type='b' access='read'/>"
            "<property name='IdleHint' type='b' access='read'/></interface></node>"}});
  }

  ~FakeLogind() override { Stop(); }

  // Changes LockedHint and announces it as logind does.
  void SetLocked(bool locked) {
    locked_ = locked;
    Announce(connection(), "LockedHint", g_variant_new_boolean(locked));
  }
  // Another property's change.
  void AnnounceOther() { Announce(connection(), "IdleHint", g_variant_new_boolean(TRUE)); }

  static void Announce(GDBusConnection* from, const char* property, GVariant* value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, value);
    g_dbus_connection_emit_signal(
        from, nullptr, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), nullptr);
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
  }

 private:
  static constexpr const char* kUserPath = "/org/freedesktop/login1/user/_1000";

  GVariant* Method(const std::string&, const std::string& method, GVariant* arguments) override {
    if (method == "GetSession" && findable_ == Findable::ById) {
      const gchar* id = nullptr;
      g_variant_get(arguments, "(&s)", &id);
      if (std::string(id) == kSessionId) return g_variant_new("(o)", kSessionPath);
    }
    if (method == "GetSessionByPID" && findable_ == Findable::ByPid) {
      guint32 pid = 0;
      g_variant_get(arguments, "(u)", &pid);
      if (pid == static_cast<guint32>(getpid())) return g_variant_new("(o)", kSessionPath);
    }
    if (method == "GetUser") return g_variant_new("(o)", kUserPath);
    return nullptr;
  }

  GVariant* Property(const std::string& path, const std::string& name) override {
    if (path == kUserPath && name == "Display") {
      if (findable_ == Findable::AsUsersDisplay) return g_variant_new("(so)", "7", kSessionPath);
      return g_variant_new("(so)", "", "/");
    }
    if (name == "LockedHint") return g_variant_new_boolean(locked_.load());
    if (name == "IdleHint") return g_variant_new_boolean(FALSE);
    return nullptr;
  }

  std::atomic<bool> locked_;
  Findable findable_;
};

// A screen saver of the session bus under `name` (org.freedesktop.ScreenSaver, ...), its
// object at `path`.
class FakeScreenSaver : public FakeBusService {
 public:
  FakeScreenSaver(const std::string& address, bool active,
                  std::string name = "org.freedesktop.ScreenSaver",
                  std::string path = "/org/freedesktop/ScreenSaver")
      : FakeBusService(address, name),
        name_(std::move(name)),
        path_(std::move(path)),
        active_(active) {
    Serve({{path_, "<node><interface name='" + name_ +
                       "'><method name='GetActive'><arg type='b' direction='out'/></method>"
                       "<signal name='ActiveChanged'><arg type='b'/></signal>"
                       "</interface></node>"}});
  }

  ~FakeScreenSaver() override { Stop(); }

  void SetActive(bool active) {
    active_ = active;
    Emit(path_.c_str(), name_.c_str(), "ActiveChanged", g_variant_new("(b)", active));
  }

 private:
  GVariant* Method(const std::string&, const std::string& method, GVariant*) override {
    if (method == "GetActive") return g_variant_new("(b)", active_.load());
    return nullptr;
  }
  GVariant* Property(const std::string&, const std::string&) override { return nullptr; }

  std::string name_, path_;
  std::atomic<bool> active_;
};

}  // namespace vistrello::testing

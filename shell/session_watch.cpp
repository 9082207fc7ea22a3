// The buses' signals are read in GDBus's worker thread by a message filter, which takes the new
// state from the signal itself and only then writes an eventfd: the wake-up can never come
// before the state it announces, and no GLib main loop has to run in the player. A service
// whose owner changes (a screen saver that starts or ends, logind restarted) is asked again
// from the player's thread. The X server's states come as events on a connection of the
// watch's own, except DPMS, which has none and is asked: every 2 s from the frame loop while
// the wallpaper draws (a round trip, no wake-up), and once a second while the monitor is off
// and nothing else holds the frames, so that they come back within a second of the monitor.
#include "shell/session_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/system_bus.h"

namespace vistrello {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kLogindUser = "org.freedesktop.login1.User";
// A bus that does not answer at once is not waited for long.
constexpr int kCallTimeoutMilliseconds = 1000;
constexpr std::chrono::seconds kDpmsDrawingInterval{2};
constexpr long kDpmsOffIntervalSeconds = 1;

// The desktops' screen savers answer on names of their own with the same interface.
struct ScreenSaverService {
  const char* name;
  const char* path;
};
constexpr ScreenSaverService kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
};

enum class Bus { System, Session };

// A service whose state can hold the frames: logind's session, or a screen saver.
struct Service {
  Bus bus;
  bool logind;
  std::string name;  // the well-known name, which is also the screen saver's interface
  std::string path;  // the object asked
  // Guarded by BusState::mutex.
  std::string owner;     // its unique name on the bus; empty while nobody owns it
  bool active = false;   // locked, blanking
  bool ask = true;       // its owner and state are to be asked again
  unsigned changes = 0;  // news taken from signals: an answer asked for before is stale
};

// What the buses' worker threads share with the watch. It lives as long as the last of them:
// a filter can still run after its removal, until GLib lets go of its data.
struct BusState {
  std::mutex mutex;
  std::vector<Service> services;
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~BusState() {
    if (wake >= 0) close(wake);
  }
  void Wake() const {
    const std::uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
      // Full (it cannot be): the watcher has a wake-up pending anyway.
    }
  }
};

struct FilterData {
  std::shared_ptr<BusState> state;
  Bus bus;
};

bool Is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// Takes one signal's news, under the state's lock; whether anything changed.
bool TakeSignal(Service& service, const char* sender, const char* path, const char* interface,
                const char* member, GVariant* body) {
  if (Is(sender, kBusName) && Is(interface, kBusName) && Is(member, "NameOwnerChanged")) {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) return false;
    const gchar *name = nullptr, *before = nullptr, *now = nullptr;
    g_variant_get(body, "(&s&s&s)", &name, &before, &now);
    if (service.name != name) return false;
    // A new owner knows nothing of the old one's state: it is asked.
    service.owner = now;
    service.active = false;
    service.ask = *now != '\0';
    ++service.changes;
    return true;
  }
  // Only the owner's word counts (anyone may send a signal to us directly).
  if (service.owner.empty() || !Is(sender, service.owner.c_str())) return false;
  if (service.logind) {
    if (!Is(path, service.path.c_str()) || !Is(interface, kPropertiesInterface) ||
        !Is(member, "PropertiesChanged") ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(sa{sv}as)")))
      return false;
    const gchar* of = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    g_variant_get(body, "(&s@a{sv}@as)", &of, &changed, &invalidated);
    bool taken = false;
    if (Is(of, kLogindSession)) {
      gboolean locked = FALSE;
      if (g_variant_lookup(changed, "LockedHint", "b", &locked)) {
        service.active = locked != FALSE;
        ++service.changes;
        taken = true;
      } else {
        const gchar** names = g_variant_get_strv(invalidated, nullptr);
        for (const gchar** n = names; *n != nullptr; ++n) {
          if (Is(*n, "LockedHint")) {
            service.ask = true;
            ++service.changes;
            taken = true;
          }
        }
        g_free(names);
      }
    }
    g_variant_unref(changed);
    g_variant_unref(invalidated);
    return taken;
  }
  if (!Is(interface, service.name.c_str()) || !Is(member, "ActiveChanged") ||
      !g_variant_is_of_type(body, G_VARIANT_TYPE("(b)")))
    return false;
  gboolean active = FALSE;
  g_variant_get(body, "(b)", &active);
  service.active = active != FALSE;
  ++service.changes;
  return true;
}

// Runs in the bus's worker thread for every message that comes in.
GDBusMessage* FilterMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                            gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL)
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  if (body == nullptr) return message;
  const auto& filter = *static_cast<FilterData*>(data);
  bool changed = false;
  {
    const std::lock_guard lock(filter.state->mutex);
    for (Service& service : filter.state->services) {
      if (service.bus == filter.bus &&
          TakeSignal(service, g_dbus_message_get_sender(message), g_dbus_message_get_path(message),
                     g_dbus_message_get_interface(message), g_dbus_message_get_member(message),
                     body))
        changed = true;
    }
  }
  if (changed) filter.state->Wake();
  return message;
}

void FreeFilterData(gpointer data) { delete static_cast<FilterData*>(data); }

// Adds the filter, its data living as long as the connection. GDBus frees a filter's data in
// the main context that added it once no worker runs the filter any more, and a filter running
// while it is removed hands that to a context that may never run again (the data was then
// lost); the connection's own data goes when the connection does, after its worker has let go.
guint AddFilter(GDBusConnection* connection, const std::shared_ptr<BusState>& state, Bus bus) {
  auto* data = new FilterData{state, bus};
  g_object_set_data_full(
      G_OBJECT(connection),
      bus == Bus::System ? "vistrello-system-filter" : "vistrello-session-filter", data,
      &FreeFilterData);
  return g_dbus_connection_add_filter(connection, &FilterMessage, data, nullptr);
}

// A call that waits for its answer (never starting a service that does not run); null on any
// error.
GVariant* Call(GDBusConnection* connection, const char* name, const char* path,
               const char* interface, const char* method, GVariant* arguments,
               const char* replyType) {
  return g_dbus_connection_call_sync(connection, name, path, interface, method, arguments,
                                     G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     kCallTimeoutMilliseconds, nullptr, nullptr);
}

void AddMatch(GDBusConnection* connection, const std::string& rule) {
  if (GVariant* reply = Call(connection, kBusName, kBusPath, kBusName, "AddMatch",
                             g_variant_new("(s)", rule.c_str()), "()"))
    g_variant_unref(reply);
}

// The first element of a one-element reply of type `type` ("(o)", "(b)", ...), or null.
GVariant* Answer(GVariant* reply) {
  if (reply == nullptr) return nullptr;
  GVariant* value = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return value;
}

std::string ObjectPathAnswer(GVariant* reply) {
  GVariant* value = Answer(reply);
  if (value == nullptr) return {};
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return path;
}

// A property of logind's, or null.
GVariant* LogindProperty(GDBusConnection* connection, const std::string& path,
                         const char* interface, const char* property) {
  GVariant* boxed = Answer(Call(connection, kLogindName, path.c_str(), kPropertiesInterface, "Get",
                                g_variant_new("(ss)", interface, property), "(v)"));
  if (boxed == nullptr) return nullptr;
  GVariant* value = g_variant_get_variant(boxed);
  g_variant_unref(boxed);
  return value;
}

// The session whose lock counts: $XDG_SESSION_ID's, else the one this process runs in, else
// (a service of the user's own manager is in no session) the user's graphical session.
std::string FindLogindSession(GDBusConnection* connection) {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id != nullptr && *id != '\0') {
    std::string path = ObjectPathAnswer(Call(connection, kLogindName, kLogindPath, kLogindManager,
                                             "GetSession", g_variant_new("(s)", id), "(o)"));
    if (!path.empty()) return path;
  }
  std::string path =
      ObjectPathAnswer(Call(connection, kLogindName, kLogindPath, kLogindManager, "GetSessionByPID",
                            g_variant_new("(u)", static_cast<guint32>(getpid())), "(o)"));
  if (!path.empty()) return path;
  const std::string user =
      ObjectPathAnswer(Call(connection, kLogindName, kLogindPath, kLogindManager, "GetUser",
                            g_variant_new("(u)", static_cast<guint32>(getuid())), "(o)"));
  if (user.empty()) return {};
  GVariant* display = LogindProperty(connection, user, kLogindUser, "Display");
  if (display == nullptr) return {};
  if (g_variant_is_of_type(display, G_VARIANT_TYPE("(so)"))) {
    const gchar* sessionId = nullptr;
    const gchar* sessionPath = nullptr;
    g_variant_get(display, "(&s&o)", &sessionId, &sessionPath);
    // "/" is logind's way of saying none.
    if (*sessionId != '\0') path = sessionPath;
  }
  g_variant_unref(display);
  return path;
}

// The X server's blanking: XScreenSaver's daemon, the server's own saver and DPMS.
class X11Blanking {
 public:
  explicit X11Blanking(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // XScreenSaver's daemon keeps its state in this property of the root: observed as 32-bit
    // items whose first is the atom BLANK or LOCK while the screen is blanked or locked, 0
    // otherwise (the time of the change and each screen's display mode follow).
    status_ = XInternAtom(display, "_SCREENSAVER_STATUS", False);
    blank_ = XInternAtom(display, "BLANK", False);
    lock_ = XInternAtom(display, "LOCK", False);
    XSelectInput(display, root_, PropertyChangeMask);
    int error = 0;
    if (XScreenSaverQueryExtension(display, &saverEvent_, &error)) {
      hasSaver_ = true;
      XScreenSaverSelectInput(display, root_, ScreenSaverNotifyMask);
    }
    int dpmsEvent = 0;
    hasDpms_ = DPMSQueryExtension(display, &dpmsEvent, &error) && DPMSCapable(display);
    daemonBlanks_ = DaemonBlanks();
    serverSaverOn_ = ServerSaverOn();
    dpmsOff_ = DpmsOff();
    nextDpms_ = std::chrono::steady_clock::now() + kDpmsDrawingInterval;
  }
  ~X11Blanking() { XCloseDisplay(display_); }
  X11Blanking(const X11Blanking&) = delete;
  X11Blanking& operator=(const X11Blanking&) = delete;

  int Fd() const { return ConnectionNumber(display_); }
  bool HasDpms() const { return hasDpms_; }

  // Reads every event that has come in (those in Xlib's queue too, which a poll of the socket
  // would not see); whether the daemon or the server's saver blanks the screen.
  bool SaverBlanks() {
    bool status = false, saver = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == status_) status = true;
      if (hasSaver_ && event.type == saverEvent_ + ScreenSaverNotify) saver = true;
    }
    if (status) daemonBlanks_ = DaemonBlanks();
    if (saver) serverSaverOn_ = ServerSaverOn();
    return daemonBlanks_ || serverSaverOn_;
  }

  // Whether the monitor is powered down: asked while it is (each wake-up may be the one after
  // it came back on), else at most every kDpmsDrawingInterval.
  bool MonitorOff() {
    if (!hasDpms_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (dpmsOff_ || now >= nextDpms_) {
      dpmsOff_ = DpmsOff();
      nextDpms_ = now + kDpmsDrawingInterval;
    }
    return dpmsOff_;
  }

 private:
  bool DaemonBlanks() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool blanks = false;
    if (XGetWindowProperty(display_, root_, status_, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count >= 1) {
      const unsigned long state = reinterpret_cast<const unsigned long*>(data)[0];
      blanks = state == blank_ || state == lock_;
    }
    if (data != nullptr) XFree(data);
    return blanks;
  }

  bool ServerSaverOn() {
    if (!hasSaver_) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return false;
    const bool on =
        XScreenSaverQueryInfo(display_, root_, info) != 0 && info->state == ScreenSaverOn;
    XFree(info);
    return on;
  }

  bool DpmsOff() {
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    return hasDpms_ && DPMSInfo(display_, &level, &enabled) && enabled && level != DPMSModeOn;
  }

  Display* display_;
  Window root_;
  Atom status_ = 0, blank_ = 0, lock_ = 0;
  bool hasSaver_ = false;
  int saverEvent_ = 0;
  bool hasDpms_ = false;
  bool daemonBlanks_ = false;
  bool serverSaverOn_ = false;
  bool dpmsOff_ = false;
  std::chrono::steady_clock::time_point nextDpms_;
};

// Whether a session bus is there to connect to, without starting one (GLib's last resort is
// to launch a bus of its own for the X display).
bool SessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

GDBusConnection* ConnectToSessionBus() {
  if (!SessionBusKnown()) return nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

class SessionWatch : public FrameHold {
 public:
  SessionWatch(std::unique_ptr<FrameHold> inner, bool watchX11) : inner_(std::move(inner)) {
    bus_.Open([this](GDBusConnection* connection) {
      const std::string session = FindLogindSession(connection);
      if (session.empty()) return 0u;
      system_ = connection;
      {
        const std::lock_guard lock(state_->mutex);
        state_->services.push_back({Bus::System, true, kLogindName, session});
      }
      systemFilter_ = AddFilter(connection, state_, Bus::System);
      AddMatch(connection, "type='signal',sender='" + std::string(kLogindName) + "',path='" +
                               session + "',interface='" + kPropertiesInterface +
                               "',member='PropertiesChanged',arg0='" + kLogindSession + "'");
      AddMatch(connection, OwnerRule(kLogindName));
      return 0u;
    });
    session_ = ConnectToSessionBus();
    if (session_ != nullptr) {
      {
        const std::lock_guard lock(state_->mutex);
        for (const ScreenSaverService& saver : kScreenSavers)
          state_->services.push_back({Bus::Session, false, saver.name, saver.path});
      }
      sessionFilter_ = AddFilter(session_, state_, Bus::Session);
      for (const ScreenSaverService& saver : kScreenSavers) {
        AddMatch(session_, "type='signal',sender='" + std::string(saver.name) + "',interface='" +
                               saver.name + "',member='ActiveChanged'");
        AddMatch(session_, OwnerRule(saver.name));
      }
    }
    if (watchX11) {
      if (Display* display = XOpenDisplay(nullptr)) x11_ = std::make_unique<X11Blanking>(display);
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (system_ != nullptr || session_ != nullptr) Watch(state_->wake);
    if (x11_) {
      Watch(x11_->Fd());
      if (x11_->HasDpms()) {
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        Watch(timer_);
      }
    }
    if (inner_) Watch(inner_->WaitFd());
  }

  ~SessionWatch() override {
    if (system_ != nullptr) g_dbus_connection_remove_filter(system_, systemFilter_);
    if (session_ != nullptr) {
      g_dbus_connection_remove_filter(session_, sessionFilter_);
      g_object_unref(session_);
    }
    if (timer_ >= 0) close(timer_);
    if (epoll_ >= 0) close(epoll_);
  }

  // Whether there is anything to watch.
  bool Watching() const { return system_ != nullptr || session_ != nullptr || x11_; }
  std::unique_ptr<FrameHold> TakeInner() { return std::move(inner_); }

  bool Held() override {
    // The inner hold reads its own news whatever the others say.
    const bool innerHeld = inner_ && inner_->Held();
    Drain(state_->wake);
    Drain(timer_);
    const bool busHeld = AskAndTell();
    const bool saverBlanks = x11_ && x11_->SaverBlanks();
    const bool monitorOff = x11_ && x11_->MonitorOff();
    // The monitor has no news to send when it comes back on: it is asked on a timer while
    // it alone holds the frames.
    SetTimer(monitorOff && !innerHeld && !busHeld && !saverBlanks);
    return innerHeld || busHeld || saverBlanks || monitorOff;
  }

  int WaitFd() override { return epoll_; }

 private:
  static std::string OwnerRule(const char* name) {
    return std::string("type='signal',sender='") + kBusName + "',interface='" + kBusName +
           "',member='NameOwnerChanged',arg0='" + name + "'";
  }

  void Watch(int fd) {
    if (fd < 0 || epoll_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }

  static void Drain(int fd) {
    if (fd < 0) return;
    std::uint64_t count = 0;
    while (read(fd, &count, sizeof count) > 0) {
    }
  }

  void SetTimer(bool on) {
    if (timer_ < 0 || on == timerOn_) return;
    itimerspec period{};
    if (on) period.it_value.tv_sec = period.it_interval.tv_sec = kDpmsOffIntervalSeconds;
    timerfd_settime(timer_, 0, &period, nullptr);
    timerOn_ = on;
  }

  // Asks the services whose owner changed (and, the first time, all of them); whether any
  // of them holds the frames now.
  bool AskAndTell() {
    std::vector<std::size_t> asked;
    {
      const std::lock_guard lock(state_->mutex);
      for (std::size_t i = 0; i < state_->services.size(); ++i)
        if (state_->services[i].ask) asked.push_back(i);
    }
    for (const std::size_t i : asked) Ask(i);
    const std::lock_guard lock(state_->mutex);
    for (const Service& service : state_->services)
      if (service.active) return true;
    return false;
  }

  // The owner of a service's name, then its state. An answer is taken only when no signal
  // has brought newer news while it was on its way.
  void Ask(std::size_t index) {
    std::string name, path;
    bool logind = false;
    unsigned before = 0;
    GDBusConnection* connection = nullptr;
    {
      const std::lock_guard lock(state_->mutex);
      Service& service = state_->services[index];
      service.ask = false;
      name = service.name;
      path = service.path;
      logind = service.logind;
      before = service.changes;
      connection = service.bus == Bus::System ? system_ : session_;
    }
    GVariant* ownerValue = Answer(Call(connection, kBusName, kBusPath, kBusName, "GetNameOwner",
                                       g_variant_new("(s)", name.c_str()), "(s)"));
    const std::string owner = ownerValue ? g_variant_get_string(ownerValue, nullptr) : "";
    if (ownerValue != nullptr) g_variant_unref(ownerValue);
    {
      const std::lock_guard lock(state_->mutex);
      Service& service = state_->services[index];
      if (service.changes != before) return;
      // Known from here on: its signals count from now, and the answer below is newer than
      // any signal it sent before.
      service.owner = owner;
      if (owner.empty()) {
        service.active = false;
        return;
      }
    }
    bool active = false;
    if (logind) {
      if (GVariant* locked = LogindProperty(connection, path, kLogindSession, "LockedHint")) {
        active =
            g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked);
        g_variant_unref(locked);
      }
    } else if (GVariant* value = Answer(Call(connection, name.c_str(), path.c_str(), name.c_str(),
                                             "GetActive", nullptr, "(b)"))) {
      active = g_variant_get_boolean(value);
      g_variant_unref(value);
    }
    const std::lock_guard lock(state_->mutex);
    Service& service = state_->services[index];
    if (service.changes == before) service.active = active;
  }

  std::unique_ptr<FrameHold> inner_;
  std::shared_ptr<BusState> state_ = std::make_shared<BusState>();
  // The system bus's connection lives in bus_; system_ is null unless logind is watched.
  SystemBusConnection bus_;
  GDBusConnection* system_ = nullptr;
  guint systemFilter_ = 0;
  GDBusConnection* session_ = nullptr;
  guint sessionFilter_ = 0;
  std::unique_ptr<X11Blanking> x11_;
  int timer_ = -1;
  bool timerOn_ = false;
  int epoll_ = -1;
};

}  // namespace

std::unique_ptr<FrameHold> WatchSession(std::unique_ptr<FrameHold> inner, bool watchX11) {
  auto watch = std::make_unique<SessionWatch>(std::move(inner), watchX11);
  if (!watch->Watching()) return watch->TakeInner();
  // The first answers, before the first frame.
  watch->Held();
  return watch;
}

}  // namespace vistrello

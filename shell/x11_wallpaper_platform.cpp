// The live wallpaper on X11 under a window manager: the saver's full-screen windows become
// desktop windows of our own, one per monitor, which SDL adopts as it adopts a preview's
// window; everything else is SDL's. The monitors are RandR's, read on our own connection:
// SDL does not follow them while it runs.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/screensaver.h"
#include "shell/wallpaper_x11.h"

namespace vistrello {

namespace {

class X11WallpaperPlatform : public SaverPlatform {
 public:
  explicit X11WallpaperPlatform(std::unique_ptr<X11WallpaperWindows> windows)
      : windows_(std::move(windows)), sdl_(CreateSdlSaverPlatform()) {
    const char* debug = std::getenv("VISTRELLO_DEBUG_OPTIONS");
    report_ = debug != nullptr && *debug != '\0';
    if (windows_->MonitorsKnown()) {
      windows_->TakeMonitorChange();
      monitors_ = windows_->Monitors();
      for (const Monitor& m : monitors_) announced_.insert(m.name);
    }
  }

  // The monitors as RandR said at the last change we followed, with SDL's descriptions and
  // modes of the display at the same place (or of the same name) where it has one; the
  // desktop's mode is the monitor's size.
  std::vector<DisplayInfo> EnumerateDisplays() override {
    std::vector<DisplayInfo> sdl = sdl_->EnumerateDisplays();
    if (!windows_->MonitorsKnown()) return sdl;
    std::vector<DisplayInfo> out;
    for (const Monitor& m : monitors_) {
      const RECT bounds = RectOf(m);
      auto same = std::find_if(sdl.begin(), sdl.end(),
                               [&](const DisplayInfo& d) { return d.bounds == bounds; });
      if (same == sdl.end())
        same = std::find_if(sdl.begin(), sdl.end(),
                            [&](const DisplayInfo& d) { return d.monitorDescription == m.name; });
      DisplayInfo d;
      if (same != sdl.end()) {
        d = *same;
      } else {
        d.adapterDescription = sdl.empty() ? "OpenGL on x11" : sdl.front().adapterDescription;
        d.monitorDescription = m.name;
      }
      d.bounds = bounds;
      d.desktopMode = {static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height),
                       gfx::Format::X8R8G8B8};
      const bool offered =
          std::any_of(d.modes.begin(), d.modes.end(), [&](const DisplayMode& mode) {
            return mode.width == d.desktopMode.width && mode.height == d.desktopMode.height;
          });
      if (!offered) d.modes.push_back(d.desktopMode);
      out.push_back(std::move(d));
    }
    return out;
  }

  WindowHandle CreateSaverWindow(SaverWindowKind kind, const RECT& rect, const std::string& title,
                                 std::optional<std::uint64_t> parent, std::string* error) override {
    if (kind != SaverWindowKind::FullScreen)
      return sdl_->CreateSaverWindow(kind, rect, title, parent, error);
    const std::uint64_t id = windows_->CreateDesktopWindow(
        rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    const WindowHandle handle =
        sdl_->CreateSaverWindow(SaverWindowKind::Preview, rect, title, id, error);
    if (handle == kNoWindow) {
      windows_->DestroyDesktopWindow(id);
      return kNoWindow;
    }
    // The window's monitor: the first at that rectangle that has no window yet.
    std::string monitor;
    for (const Monitor& m : monitors_) {
      const bool taken = std::any_of(desktops_.begin(), desktops_.end(), [&](const auto& entry) {
        return entry.second.monitor == m.name;
      });
      if (RectOf(m) == rect && !taken) {
        monitor = m.name;
        break;
      }
    }
    desktops_[handle] = {id, rect, monitor};
    return handle;
  }

  void DestroySaverWindow(WindowHandle handle) override {
    sdl_->DestroySaverWindow(handle);
    if (const auto it = desktops_.find(handle); it != desktops_.end()) {
      windows_->DestroyDesktopWindow(it->second.id);
      desktops_.erase(it);
    }
  }

  RECT ClientRect(WindowHandle handle) override { return sdl_->ClientRect(handle); }

  // A wallpaper never switches the display mode: its window is drawn at the desktop's.
  std::unique_ptr<gfx::Device> CreateDevice(WindowHandle handle, const std::optional<DisplayMode>&,
                                            const gfx::DeviceOptions& options,
                                            std::string* error) override {
    return sdl_->CreateDevice(handle, std::nullopt, options, error);
  }

  std::optional<SaverEvent> PollEvent() override {
    // A window another client destroyed is seen on our own connection first.
    for (auto& [handle, desktop] : desktops_) {
      if (!desktop.goneReported && windows_->Gone(desktop.id)) {
        desktop.goneReported = true;
        return SaverEvent{SaverEvent::Type::Destroyed, handle};
      }
    }
    // What a change of the monitors brings is given out before the next change is looked at:
    // a DisplayAdded names its monitor by its place in the list EnumerateDisplays gives.
    if (pending_.empty()) FollowMonitors();
    if (!pending_.empty()) {
      const SaverEvent event = pending_.front();
      pending_.pop_front();
      return event;
    }
    while (std::optional<SaverEvent> event = sdl_->PollEvent())
      if (!EndsASaver(event->type)) return event;
    return std::nullopt;
  }

  void Sleep(int milliseconds) override { sdl_->Sleep(milliseconds); }
  bool QuitRequested() override { return sdl_->QuitRequested(); }
  bool OnBattery() override { return sdl_->OnBattery(); }
  void ShowCanvas(WindowHandle handle, const WindowCanvas& canvas) override {
    sdl_->ShowCanvas(handle, canvas);
  }
  void ShowMessage(const std::string& title, const std::string& text) override {
    sdl_->ShowMessage(title, text);
  }
  std::string RendererName() override { return sdl_->RendererName(); }
  bool SoftwareRendererAvailable() override { return sdl_->SoftwareRendererAvailable(); }

  // With $VISTRELLO_DEBUG_OPTIONS set, every change is printed on standard error (how the
  // tests see which monitor is held).
  bool WindowHidden(WindowHandle handle) override {
    const auto it = desktops_.find(handle);
    if (it == desktops_.end()) return false;
    Desktop& desktop = it->second;
    const bool hidden = windows_->Hidden(desktop.id);
    if (report_ && desktop.hidden != hidden) {
      const RECT& r = desktop.rect;
      std::fprintf(stderr, "vistrello: the wallpaper at %d,%d %dx%d is %s\n", r.left, r.top,
                   r.right - r.left, r.bottom - r.top, hidden ? "hidden" : "shown");
    }
    desktop.hidden = hidden;
    return hidden;
  }

  // The connection's queue first: what a look at the clients read meanwhile is there, not
  // in the socket. RandR's events come on the same connection.
  void WaitForChange(std::span<const int> fds) override {
    if (!pending_.empty() || windows_->EventsQueued()) return;
    std::vector<pollfd> wanted;
    wanted.push_back({windows_->ConnectionFd(), POLLIN, 0});
    for (const int fd : fds) wanted.push_back({fd, POLLIN, 0});
    while (poll(wanted.data(), wanted.size(), -1) < 0 && errno == EINTR) {
    }
  }

 private:
  // What ends a full-screen saver and leaves a wallpaper alone.
  static bool EndsASaver(SaverEvent::Type type) {
    using T = SaverEvent::Type;
    return type == T::KeyDown || type == T::MouseButtonDown || type == T::MouseMove ||
           type == T::FocusLost || type == T::FocusGained || type == T::Suspend;
  }

  using Monitor = X11WallpaperWindows::Monitor;

  static RECT RectOf(const Monitor& m) { return {m.x, m.y, m.x + m.width, m.y + m.height}; }

  // "X,Y WxH", as the reports of the wallpaper say a place.
  static std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
  }

  // After RandR said that the monitors changed: a monitor that is new is announced (the
  // framework makes its window and unit), the window of one that went goes with its unit,
  // and the window of one that moved or changed its mode is put at its new rectangle (SDL
  // sees the new size, and the unit follows it).
  void FollowMonitors() {
    if (!windows_->MonitorsKnown() || !windows_->TakeMonitorChange()) return;
    std::vector<Monitor> now = windows_->Monitors();
    for (auto& [handle, desktop] : desktops_) {
      if (desktop.monitor.empty() || desktop.removeReported) continue;
      // Clang does not capture a structured binding: the name goes in through a reference.
      const std::string& name = desktop.monitor;
      const auto it = std::find_if(now.begin(), now.end(),
                                   [&name](const Monitor& m) { return m.name == name; });
      if (it == now.end()) {
        desktop.removeReported = true;
        if (report_)
          std::fprintf(stderr, "vistrello: the monitor of the wallpaper at %s is gone\n",
                       Text(desktop.rect).c_str());
        pending_.push_back({SaverEvent::Type::DisplayRemoved, handle});
        continue;
      }
      const RECT rect = RectOf(*it);
      if (rect == desktop.rect) continue;
      if (report_)
        std::fprintf(stderr, "vistrello: the wallpaper at %s moves to %s\n",
                     Text(desktop.rect).c_str(), Text(rect).c_str());
      windows_->MoveDesktopWindow(desktop.id, it->x, it->y, it->width, it->height);
      desktop.rect = rect;
    }
    monitors_ = std::move(now);
    std::set<std::string> names;
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
      const Monitor& m = monitors_[i];
      names.insert(m.name);
      if (announced_.count(m.name) != 0) continue;
      if (report_)
        std::fprintf(stderr, "vistrello: a monitor at %s is new\n", Text(RectOf(m)).c_str());
      pending_.push_back({SaverEvent::Type::DisplayAdded, kNoWindow, static_cast<int>(i)});
    }
    announced_ = std::move(names);
  }

  struct Desktop {
    std::uint64_t id = 0;
    RECT rect;
    std::string monitor;  // RandR's name of it; empty when RandR has no monitors
    std::optional<bool> hidden;
    bool goneReported = false;
    bool removeReported = false;
  };

  // Declared first, so that SDL lets go of the windows before they go with the connection.
  std::unique_ptr<X11WallpaperWindows> windows_;
  std::unique_ptr<SaverPlatform> sdl_;
  std::map<WindowHandle, Desktop> desktops_;
  // The monitors as last followed, and the names of those that have been given a window or
  // were there at the start.
  std::vector<Monitor> monitors_;
  std::set<std::string> announced_;
  std::deque<SaverEvent> pending_;
  bool report_ = false;
};

}  // namespace

std::unique_ptr<SaverPlatform> CreateX11WallpaperPlatform(
    std::unique_ptr<X11WallpaperWindows> windows) {
  return std::make_unique<X11WallpaperPlatform>(std::move(windows));
}

}  // namespace vistrello

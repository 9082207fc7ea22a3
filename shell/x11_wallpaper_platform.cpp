// The live wallpaper on X11 under a window manager: the saver's full-screen windows become
// desktop windows of our own, one per display, which SDL adopts as it adopts a preview's
// window; everything else is SDL's.
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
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
  }

  std::vector<DisplayInfo> EnumerateDisplays() override { return sdl_->EnumerateDisplays(); }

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
    desktops_[handle] = {id, rect};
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
  // in the socket.
  void WaitForChange(std::span<const int> fds) override {
    if (windows_->EventsQueued()) return;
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

  struct Desktop {
    std::uint64_t id = 0;
    RECT rect;
    std::optional<bool> hidden;
    bool goneReported = false;
  };

  // Declared first, so that SDL lets go of the windows before they go with the connection.
  std::unique_ptr<X11WallpaperWindows> windows_;
  std::unique_ptr<SaverPlatform> sdl_;
  std::map<WindowHandle, Desktop> desktops_;
  bool report_ = false;
};

}  // namespace

std::unique_ptr<SaverPlatform> CreateX11WallpaperPlatform(
    std::unique_ptr<X11WallpaperWindows> windows) {
  return std::make_unique<X11WallpaperPlatform>(std::move(windows));
}

}  // namespace vistrello

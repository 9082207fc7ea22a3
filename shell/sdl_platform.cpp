// Windows, displays and input through SDL2. The preview window is the foreign X11 window
// named on the command line; its disappearance ends the preview.
#include <SDL2/SDL.h>

#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "shell/message_box.h"
#include "shell/power_watch.h"
#include "shell/quit_signal.h"
#include "shell/screensaver.h"
#include "shell/suspend_watch.h"

namespace vistrello {

// See x11_window.cpp.
void InstallForgivingX11ErrorHandler();
bool TakeGoneX11WindowError();
bool SdlX11WindowExists(SDL_Window* window);
bool SdlX11WindowSize(SDL_Window* window, int* width, int* height);
bool X11WindowIdExists(std::uint64_t id);
void RememberX11DisplayOf(SDL_Window* window);
void FlushX11Errors();
void UnmapSdlX11Window(SDL_Window* window);

namespace {

class SdlSaverPlatform : public SaverPlatform {
 public:
  SdlSaverPlatform() {
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    // SIGTERM and SIGINT are the platform's own (quitSignals_): SDL's handlers would only
    // queue an event, which a wait inside SDL does not wake for.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    initialised_ = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (!initialised_) std::cerr << "vistrello: SDL video: " << SDL_GetError() << "\n";
    // After SDL's own start (its handler would end the process on the first X error) and
    // before any window is made or adopted.
    x11_ = initialised_ && IsX11();
    if (x11_) InstallForgivingX11ErrorHandler();
    if (initialised_) suspendWatch_ = StartSuspendWatch();
  }
  ~SdlSaverPlatform() override {
    for (auto& [handle, window] : windows_) Destroy(window);
    windows_.clear();
    if (x11_) FlushX11Errors();
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  std::vector<DisplayInfo> EnumerateDisplays() override {
    std::vector<DisplayInfo> out;
    if (!initialised_) return out;
    const char* driver = SDL_GetCurrentVideoDriver();
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      DisplayInfo d;
      d.adapterDescription = std::string("OpenGL on ") + (driver ? driver : "SDL");
      const char* name = SDL_GetDisplayName(i);
      d.monitorDescription = name ? name : "Display";
      SDL_Rect bounds;
      if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
      // Right and bottom lie one past the last pixel: a 1920x1080 display placed at x 1920 gives
      // {1920, 0, 3840, 1080}.
      d.bounds = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
      SDL_DisplayMode desktop;
      if (SDL_GetDesktopDisplayMode(i, &desktop) == 0) {
        d.desktopMode = ToMode(desktop);
      } else {
        d.desktopMode = {static_cast<std::uint32_t>(bounds.w), static_cast<std::uint32_t>(bounds.h),
                         gfx::Format::X8R8G8B8};
      }
      const int modes = SDL_GetNumDisplayModes(i);
      for (int m = 0; m < modes && m < 1000; ++m) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(i, m, &mode) == 0) d.modes.push_back(ToMode(mode));
      }
      if (d.modes.empty()) d.modes.push_back(d.desktopMode);
      out.push_back(std::move(d));
    }
    return out;
  }

  WindowHandle CreateSaverWindow(SaverWindowKind kind, const RECT& rect, const std::string& title,
                                 std::optional<std::uint64_t> parent, std::string* error) override {
    if (!initialised_) {
      if (error) *error = "no video";
      return kNoWindow;
    }
    SDL_Window* window = nullptr;
    switch (kind) {
      case SaverWindowKind::FullScreen:
        window = SDL_CreateWindow(
            title.c_str(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
            SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP |
                SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SHOWN);
        SDL_ShowCursor(SDL_DISABLE);
        break;
      case SaverWindowKind::Test:
        window = SDL_CreateWindow(title.c_str(), rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        break;
      case SaverWindowKind::Preview:
        if (parent && x11_ && !X11WindowIdExists(*parent)) {
          if (error) *error = "the window " + std::to_string(*parent) + " does not exist";
          return kNoWindow;
        }
        if (parent) {
          // SDL documents this hint as what makes an adopted window usable
          // for OpenGL; Debian 12's SDL makes the context without it, other
          // versions need it.
          SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
          window = SDL_CreateWindowFrom(
              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(*parent)));
          // It can go between the two looks.
          if (window != nullptr && !SdlX11WindowExists(window)) {
            SDL_DestroyWindow(window);
            if (error) *error = "the window " + std::to_string(*parent) + " does not exist";
            return kNoWindow;
          }
        }
        break;
    }
    if (window == nullptr) {
      if (error) *error = std::string("window: ") + SDL_GetError();
      return kNoWindow;
    }
    if (x11_) RememberX11DisplayOf(window);
    const WindowHandle handle = next_++;
    windows_[handle] = {window, kind == SaverWindowKind::Preview,
                        kind == SaverWindowKind::FullScreen, false};
    return handle;
  }

  void DestroySaverWindow(WindowHandle handle) override {
    auto it = windows_.find(handle);
    if (it == windows_.end()) return;
    Destroy(it->second);
    windows_.erase(it);
  }

  RECT ClientRect(WindowHandle handle) override {
    auto it = windows_.find(handle);
    if (it == windows_.end()) return {};
    int w = 0, h = 0;
    SDL_GetWindowSize(it->second.sdl, &w, &h);
    return {0, 0, w, h};  // a foreign window's size follows it (CheckWindows)
  }

  // With a mode, the window is switched to real full screen in it before the device is made;
  // without one it stays as created. A null result leaves the window in windows_, still to be
  // destroyed by its handle.
  std::unique_ptr<gfx::Device> CreateDevice(WindowHandle handle,
                                            const std::optional<DisplayMode>& mode,
                                            const gfx::DeviceOptions& options,
                                            std::string* error) override {
    auto it = windows_.find(handle);
    if (it == windows_.end()) {
      if (error) *error = "no such window";
      return nullptr;
    }
    SDL_Window* window = it->second.sdl;
    if (mode) {
      SDL_DisplayMode wanted{SDL_PIXELFORMAT_RGB888, static_cast<int>(mode->width),
                             static_cast<int>(mode->height), 0, nullptr};
      // The mode is set first because entering SDL_WINDOW_FULLSCREEN uses the mode stored for the
      // window.
      if (SDL_SetWindowDisplayMode(window, &wanted) != 0 ||
          SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) {
        if (error) *error = std::string("display mode: ") + SDL_GetError();
        return nullptr;
      }
    }
    return gfx::CreateWindowDevice(window, options, error);
  }

  std::optional<SaverEvent> PollEvent() override {
    if (!initialised_ || QuitSignalled()) return SaverEvent{SaverEvent::Type::Quit};
    CheckWindows();
    if (suspendWatch_ && suspendWatch_->PollSuspend())
      pending_.push_back({SaverEvent::Type::Suspend, kNoWindow, 0, 0});
    if (!pending_.empty()) {
      SaverEvent e = pending_.front();
      pending_.erase(pending_.begin());
      return e;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      std::optional<SaverEvent> mapped = Map(event);
      if (mapped) return mapped;
    }
    return std::nullopt;
  }

  void Sleep(int milliseconds) override { WaitForQuitSignal(milliseconds); }

  bool QuitRequested() override { return QuitSignalled(); }

  // The system bus is looked at on the first question only: a player without a battery limit
  // never connects.
  bool OnBattery() override {
    if (!powerWatchStarted_) {
      powerWatchStarted_ = true;
      powerWatch_ = StartPowerWatch();
    }
    return powerWatch_ && powerWatch_->OnBattery();
  }

  // Copies the canvas to the top left of the window without scaling; what does not fit is cut off.
  // The canvas must hold width * height * 4 bytes, with no padding between rows.
  void ShowCanvas(WindowHandle handle, const WindowCanvas& canvas) override {
    auto it = windows_.find(handle);
    if (it == windows_.end() || canvas.width <= 0 || canvas.height <= 0) return;
    SDL_Surface* target = SDL_GetWindowSurface(it->second.sdl);
    if (target == nullptr) return;
    // The surface borrows the canvas's pixels, so the canvas must outlive it; the blit only reads
    // them, which is why the const can be cast away. ARGB8888 names a 32-bit value, whose bytes on
    // a little-endian machine lie in the order B, G, R, A.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(canvas.bgra.data()), canvas.width, canvas.height, 32,
        canvas.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (source == nullptr) return;
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(it->second.sdl);
  }

  // Asked once, on a hidden window of its own: the renderer is the process's (see
  // ChooseRendererBeforeWindows), whichever window asks.
  std::string RendererName() override {
    if (renderer_) return *renderer_;
    // Set before the attempt so that a failure is remembered as an empty name and the probe is not
    // repeated.
    renderer_ = std::string();
    if (!initialised_) return *renderer_;
    // The probe is kept out of windows_, so HandleOf does not know it and CheckWindows does not
    // watch it.
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return *renderer_;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
      using GetString = const unsigned char* (*)(unsigned);
      constexpr unsigned kGlRenderer = 0x1F01;
      // glGetString answers for the current context, which SDL_GL_CreateContext has just made
      // current; the name is copied before that context is deleted.
      if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"))) {
        if (const unsigned char* name = get(kGlRenderer))
          renderer_ = std::string(reinterpret_cast<const char*>(name));
      }
      SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return *renderer_;
  }

  // Mesa, which the player's OpenGL comes from, always carries its software renderer.
  bool SoftwareRendererAvailable() override { return true; }

  void ShowMessage(const std::string& title, const std::string& text) override {
    std::cerr << title << ": " << text << "\n";
    if (initialised_ && SDL_GetNumVideoDisplays() > 0) {
      const char* driver = SDL_GetCurrentVideoDriver();
      const std::string name = driver ? driver : "";
      std::string error;
      if (name != "offscreen" && name != "dummy" && !RunMessageBox(title, text, &error))
        std::cerr << "vistrello: the message could not be shown: " << error << "\n";
    }
  }

 private:
  struct Window {
    SDL_Window* sdl = nullptr;
    bool foreign = false;
    bool fullScreen = false;
    bool gone = false;  // its disappearance has been reported
  };

  // SDL leaves full screen before it destroys a window, and waits 100 ms there for a window
  // manager to answer (none does on a bare X server): the end of the saver would wait with
  // it. A window that is unmapped first leaves full screen at once (a switched display mode
  // is still put back).
  void Destroy(Window& window) {
    if (window.fullScreen && x11_ && !window.gone) {
      UnmapSdlX11Window(window.sdl);
      SDL_PumpEvents();
    }
    SDL_DestroyWindow(window.sdl);
  }

  // 24 bits or more count as X8R8G8B8: RGB888 has 24 and ARGB8888 32, while RGB565 has 16 and
  // becomes Unknown.
  static DisplayMode ToMode(const SDL_DisplayMode& m) {
    const bool deep = SDL_BITSPERPIXEL(m.format) >= 24;
    return {static_cast<std::uint32_t>(m.w), static_cast<std::uint32_t>(m.h),
            deep ? gfx::Format::X8R8G8B8 : gfx::Format::Unknown};
  }

  WindowHandle HandleOf(Uint32 windowId) const {
    for (const auto& [handle, window] : windows_)
      if (SDL_GetWindowID(window.sdl) == windowId) return handle;
    return kNoWindow;
  }

  // Every half second, and at once after an X error about a window or drawable: a window
  // that has gone away (the preview's parent, or one of ours destroyed by another client) is
  // reported, and a foreign window that its owner resized (a screen-saver daemon does) gives
  // its new size to SDL, which is not told.
  void CheckWindows() {
    if (!x11_) return;
    const Uint32 now = SDL_GetTicks();
    // Taken before the time test, so the flag is cleared on each call that gets here. The queries
    // below ignore their own errors without setting it, so a missing window does not force another
    // early check.
    const bool errorSeen = TakeGoneX11WindowError();
    // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFF00 to 0x100 it
    // gives 512, and the check runs.
    if (now - lastForeignCheck_ < 500 && !errorSeen) return;
    lastForeignCheck_ = now;
    for (auto& [handle, window] : windows_) {
      // The entry stays in windows_ until DestroySaverWindow; the mark keeps Destroyed from being
      // reported again.
      if (window.gone) continue;
      if (!SdlX11WindowExists(window.sdl)) {
        window.gone = true;
        pending_.push_back({SaverEvent::Type::Destroyed, handle, 0, 0});
        continue;
      }
      int w = 0, h = 0, sdlW = 0, sdlH = 0;
      SDL_GetWindowSize(window.sdl, &sdlW, &sdlH);
      if (window.foreign && SdlX11WindowSize(window.sdl, &w, &h) && w > 0 && h > 0 &&
          (w != sdlW || h != sdlH)) {
        SDL_SetWindowSize(window.sdl, w, h);
        pending_.push_back({SaverEvent::Type::Resized, handle, w, h});
      }
    }
  }

  static bool IsX11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::string_view(driver) == "x11";
  }

  // Losing focus to another of our own windows does not count.
  bool FocusMovesToOurWindow() {
    // Collects what the window system has already sent, since SDL_PeepEvents looks only at SDL's
    // own queue.
    SDL_PumpEvents();
    SDL_Event events[32];
    // Peeking leaves the events queued, so the FOCUS_GAINED found here is still there for a later
    // PollEvent.
    const int n = SDL_PeepEvents(events, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i) {
      if (events[i].window.event == SDL_WINDOWEVENT_FOCUS_GAINED &&
          HandleOf(events[i].window.windowID) != kNoWindow)
        return true;
    }
    return false;
  }

  std::optional<SaverEvent> Map(const SDL_Event& e) {
    using T = SaverEvent::Type;
    switch (e.type) {
      case SDL_QUIT:
        return SaverEvent{T::Quit};
      case SDL_KEYDOWN:
        return SaverEvent{T::KeyDown, HandleOf(e.key.windowID)};
      case SDL_MOUSEBUTTONDOWN:
        return SaverEvent{T::MouseButtonDown, HandleOf(e.button.windowID)};
      case SDL_MOUSEMOTION:
        return SaverEvent{T::MouseMove, HandleOf(e.motion.windowID),
                          static_cast<std::int16_t>(e.motion.x),
                          static_cast<std::int16_t>(e.motion.y)};
      case SDL_APP_WILLENTERBACKGROUND:
        return SaverEvent{T::Suspend};
      case SDL_WINDOWEVENT: {
        const WindowHandle w = HandleOf(e.window.windowID);
        switch (e.window.event) {
          case SDL_WINDOWEVENT_FOCUS_LOST:
            if (FocusMovesToOurWindow()) return std::nullopt;
            return SaverEvent{T::FocusLost, w};
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            return SaverEvent{T::FocusGained, w};
          case SDL_WINDOWEVENT_CLOSE:
            return SaverEvent{T::CloseRequested, w};
          case SDL_WINDOWEVENT_EXPOSED:
            return SaverEvent{T::Expose, w};
          // SIZE_CHANGED also comes for sizes set by the program itself, unlike SDL's RESIZED
          // event; data1 is the width, data2 the height.
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            return SaverEvent{T::Resized, w, e.window.data1, e.window.data2};
          default:
            return std::nullopt;
        }
      }
      default:
        return std::nullopt;
    }
  }

  // Before SDL starts, so that a signal during the start is not lost.
  QuitSignalScope quitSignals_;
  bool initialised_ = false;
  bool x11_ = false;
  std::optional<std::string> renderer_;
  std::unique_ptr<SuspendWatch> suspendWatch_;
  std::unique_ptr<PowerWatch> powerWatch_;
  bool powerWatchStarted_ = false;
  std::map<WindowHandle, Window> windows_;
  WindowHandle next_ = 1;
  Uint32 lastForeignCheck_ = 0;
  std::vector<SaverEvent> pending_;
};

}  // namespace

// Gives an object even when SDL could not start; the caller learns of it through PollEvent's Quit.
std::unique_ptr<SaverPlatform> CreateSdlSaverPlatform() {
  return std::make_unique<SdlSaverPlatform>();
}

}  // namespace vistrello

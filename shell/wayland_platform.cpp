// The full-screen saver on Wayland compositors that offer wlr-layer-shell (sway, KWin, Wayfire
// and the other wlroots compositors): one surface per output on the overlay layer, above
// panels, docks and every window, with the keyboard its own. A full-screen window of SDL's
// would sit where the compositor puts it, below its panels.
//
// Outputs are displays; one that appears while the saver runs is announced (DisplayAdded) and
// gets a surface of its own, one that goes (its global removed, or its surface closed by the
// compositor) takes its surface with it (DisplayRemoved). The surfaces draw at the output's
// pixel size: their buffer is the configured size times the output's scale.
//
// A surface draws its next frame only once the compositor has answered the previous one's
// frame callback; one whose callback stays unanswered for a while (its output off, covered,
// the session locked) is hidden, and draws nothing until the answer comes. The swaps do not
// wait for the compositor themselves (swap interval 0): the wait is here, on the connection
// and the quit signal together, so nothing hangs on a surface the compositor no longer shows.
// The live wallpaper's surface is also hidden while a full-screen or maximised window that is
// not minimised is on its output, as the compositor's foreign-toplevel list says. The list
// can be wrong: sway counts a window as on its output while its workspace is not shown. So a
// surface held by the list alone keeps a frame callback asked for (a commit with nothing but
// the callback); the compositor answers it only while the surface is shown, and an answer
// disproves the list until it next changes what covers that output.
#include <epoxy/gl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/forwarding_device.h"
#include "platform/gfx/gl_context.h"
#include "platform/wayland/toplevel_cover.h"
#include "shell/message_box.h"
#include "shell/quit_signal.h"
#include "shell/screensaver.h"
#include "shell/suspend_watch.h"
// The generated header names a parameter "namespace": the macro renames it (clang would warn
// of a macro hiding a keyword, which is the point here).
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#ifdef __clang__
#pragma clang diagnostic pop
#endif
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vistrello {
namespace {

// How long a frame's callback may take before the compositor is taken to have stopped showing
// the surface. Compositors answer within a refresh (16 ms at 60 Hz); a loaded one may take a
// few.
constexpr double kFrameLateSeconds = 0.5;

// How long after the toplevel list changes what covers an output the compositor may still be
// showing what was there before: sway shows a window's new state once the window has drawn
// at its new size, or after 200 ms. A frame answered before then proves nothing.
constexpr double kCoverSettleSeconds = 0.5;

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ToplevelCover::Key KeyOf(const void* object) {
  return reinterpret_cast<ToplevelCover::Key>(object);
}

// The device that owns the real one, for the class that stands before it.
struct OwnedDevice {
  std::unique_ptr<gfx::Device> owned;
};

// A surface's device, which asks for the frame's callback before each frame goes out.
class FramedDevice final : private OwnedDevice, public gfx::ForwardingDevice {
 public:
  FramedDevice(std::unique_ptr<gfx::Device> device, std::function<void()> beforePresent)
      : OwnedDevice{std::move(device)},
        ForwardingDevice(*owned),
        beforePresent_(std::move(beforePresent)) {}

  gfx::Result Present() override {
    beforePresent_();
    return ForwardingDevice::Present();
  }

 private:
  std::function<void()> beforePresent_;
};

// Pointer positions are passed on in surface coordinates: the shell counts distinct positions.
class LayerShellSaverPlatform : public SaverPlatform {
 public:
  // `background`: the live wallpaper's surfaces, on the background layer under every window,
  // taking no keyboard, and ended by nothing the user does (nor by the system's sleep).
  explicit LayerShellSaverPlatform(bool background)
      : background_(background), report_(std::getenv("VISTRELLO_DEBUG_OPTIONS") != nullptr) {}

  // Connects; false when there is no compositor or it offers no layer shell.
  bool Connect() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return false;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The globals, then what each output says of itself.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) return false;
    if (compositor_ == nullptr || layerShell_ == nullptr || shm_ == nullptr) return false;
    started_ = true;
    suspendWatch_ = StartSuspendWatch();
    return true;
  }

  ~LayerShellSaverPlatform() override {
    for (auto& [handle, surface] : windows_) DestroySurface(*surface);
    windows_.clear();
    for (zwlr_foreign_toplevel_handle_v1* toplevel : toplevels_)
      zwlr_foreign_toplevel_handle_v1_destroy(toplevel);
    if (toplevelManager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(toplevelManager_);
    if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
    if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    for (auto& [name, output] : outputs_) wl_output_destroy(output->output);
    if (layerShell_ != nullptr) zwlr_layer_shell_v1_destroy(layerShell_);
    if (shm_ != nullptr) wl_shm_destroy(shm_);
    if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) {
      wl_display_flush(display_);
      wl_display_disconnect(display_);
    }
  }

  std::vector<DisplayInfo> EnumerateDisplays() override {
    std::vector<DisplayInfo> out;
    for (const Output* output : ReadyOutputs()) out.push_back(Describe(*output));
    return out;
  }

  WindowHandle CreateSaverWindow(SaverWindowKind kind, const RECT& rect, const std::string&,
                                 std::optional<std::uint64_t>, std::string* error) override {
    if (kind != SaverWindowKind::FullScreen) {
      if (error) *error = "the layer shell draws only the full-screen saver";
      return kNoWindow;
    }
    // The output at `rect` that has no surface yet.
    Output* output = nullptr;
    for (Output* candidate : ReadyOutputs()) {
      if (candidate->window != kNoWindow) continue;
      const RECT bounds = Describe(*candidate).bounds;
      if (bounds.left == rect.left && bounds.top == rect.top && bounds.right == rect.right &&
          bounds.bottom == rect.bottom) {
        output = candidate;
        break;
      }
    }
    if (output == nullptr) {
      if (error) *error = "no output at the display's place";
      return kNoWindow;
    }
    auto surface = std::make_unique<Surface>();
    surface->platform = this;
    surface->output = output;
    surface->name = output->name;
    surface->scale = std::max(1, output->scale);
    surface->surface = wl_compositor_create_surface(compositor_);
    surface->layer = zwlr_layer_shell_v1_get_layer_surface(
        layerShell_, surface->surface, output->output,
        background_ ? ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
        "vistrello");
    zwlr_layer_surface_v1_add_listener(surface->layer, &kLayerSurfaceListener, surface.get());
    zwlr_layer_surface_v1_set_anchor(
        surface->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                            ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(surface->layer, 0, 0);
    // -1: over the room other surfaces keep for themselves (the bar's), the whole output.
    zwlr_layer_surface_v1_set_exclusive_zone(surface->layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        surface->layer, background_ ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE
                                    : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    wl_surface_set_buffer_scale(surface->surface, surface->scale);
    wl_surface_commit(surface->surface);
    while (!surface->configured && !surface->closed) {
      if (wl_display_roundtrip(display_) < 0) {
        if (error) *error = "the compositor closed the connection";
        DestroySurface(*surface);
        return kNoWindow;
      }
    }
    if (surface->closed) {
      if (error) *error = "the compositor refused the surface on " + output->name;
      DestroySurface(*surface);
      return kNoWindow;
    }
    surface->egl =
        wl_egl_window_create(surface->surface, surface->PixelWidth(), surface->PixelHeight());
    surface->coverChanges = cover_.Changes(KeyOf(output->output));
    surface->coverChangedAt = SteadyNow();
    const WindowHandle handle = next_++;
    output->window = handle;
    windows_[handle] = std::move(surface);
    return handle;
  }

  void DestroySaverWindow(WindowHandle handle) override {
    auto it = windows_.find(handle);
    if (it == windows_.end()) return;
    if (it->second->output != nullptr) it->second->output->window = kNoWindow;
    DestroySurface(*it->second);
    windows_.erase(it);
    wl_display_flush(display_);
  }

  RECT ClientRect(WindowHandle handle) override {
    auto it = windows_.find(handle);
    if (it == windows_.end()) return {};
    return {0, 0, it->second->PixelWidth(), it->second->PixelHeight()};
  }

  std::unique_ptr<gfx::Device> CreateDevice(WindowHandle handle, const std::optional<DisplayMode>&,
                                            const gfx::DeviceOptions& options,
                                            std::string* error) override {
    auto it = windows_.find(handle);
    if (it == windows_.end() || it->second->egl == nullptr) {
      if (error) *error = "no such window";
      return nullptr;
    }
    Surface* surface = it->second.get();
    // Outputs offer only their own mode (EnumerateDisplays): there is no mode to switch to.
    std::unique_ptr<gfx::Device> device = gfx::CreateWaylandWindowDevice(
        display_, surface->egl,
        [surface](int* width, int* height) {
          *width = surface->PixelWidth();
          *height = surface->PixelHeight();
        },
        options, error);
    if (!device) return nullptr;
    return std::make_unique<FramedDevice>(std::move(device),
                                          [this, surface] { FrameGoesOut(*surface); });
  }

  // Covered by a window, or its last frame unanswered for long; a frame that is merely due
  // is waited for here, so that the next one is drawn once the compositor wants it.
  bool WindowHidden(WindowHandle handle) override {
    auto it = windows_.find(handle);
    if (it == windows_.end()) return false;
    Surface& surface = *it->second;
    ReadEvents();
    const char* why = nullptr;
    while (why == nullptr && !connectionLost_) {
      if (Covered(surface)) {
        why = "a full-screen or maximised window covers it";
        if (ProbeDue(surface) == 0) Probe(surface);
      } else if (surface.frame == nullptr) {
        break;
      } else if (const double left = surface.frameSentAt + kFrameLateSeconds - SteadyNow();
                 left <= 0) {
        why = "the compositor has stopped asking for its frames";
      } else if (QuitSignalled()) {
        break;
      } else {
        const int quit = QuitSignalFd();
        Dispatch(static_cast<int>(std::ceil(left * 1000)),
                 quit >= 0 ? std::span<const int>(&quit, 1) : std::span<const int>());
      }
    }
    const bool hidden = why != nullptr;
    if (report_ && hidden != surface.hidden) {
      if (hidden) {
        std::fprintf(stderr, "vistrello: %s hidden: %s\n", surface.name.c_str(), why);
      } else {
        std::fprintf(stderr, "vistrello: %s shown again\n", surface.name.c_str());
      }
    }
    surface.hidden = hidden;
    return hidden;
  }

  // Every surface is hidden: waits on the connection (a frame answered, a window's state, an
  // output) and on `fds`, costing nothing meanwhile. A surface held by the toplevel list that
  // is to ask for a frame callback again ends the wait then: the next look at it asks.
  void WaitForChange(std::span<const int> fds) override {
    if (connectionLost_ || QuitSignalled() || !pending_.empty()) return;
    double due = -1;
    for (const auto& [handle, surface] : windows_) {
      if (!Covered(*surface)) continue;
      if (const double left = ProbeDue(*surface); left >= 0 && (due < 0 || left < due)) due = left;
    }
    Dispatch(due < 0 ? -1 : static_cast<int>(std::ceil(due * 1000)), fds);
  }

  std::optional<SaverEvent> PollEvent() override {
    if (QuitSignalled() || connectionLost_) return SaverEvent{SaverEvent::Type::Quit};
    if (suspendWatch_ && suspendWatch_->PollSuspend())
      pending_.push_back({SaverEvent::Type::Suspend, kNoWindow, 0, 0});
    if (pending_.empty()) ReadEvents();
    while (!pending_.empty()) {
      SaverEvent e = pending_.front();
      pending_.erase(pending_.begin());
      if (!background_ || !EndsASaver(e.type)) return e;
    }
    return std::nullopt;
  }

  // What ends a full-screen saver and leaves a wallpaper alone.
  static bool EndsASaver(SaverEvent::Type type) {
    using T = SaverEvent::Type;
    return type == T::KeyDown || type == T::MouseButtonDown || type == T::MouseMove ||
           type == T::FocusLost || type == T::Suspend;
  }

  void Sleep(int milliseconds) override { WaitForQuitSignal(milliseconds); }

  bool QuitRequested() override { return QuitSignalled(); }

  // The error box on a surface without a device: a shared-memory buffer.
  void ShowCanvas(WindowHandle handle, const WindowCanvas& canvas) override {
    auto it = windows_.find(handle);
    if (it == windows_.end() || canvas.width <= 0 || canvas.height <= 0) return;
    const int stride = canvas.width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * canvas.height;
    if (canvas.bgra.size() < size) return;
    const int fd = memfd_create("vistrello-canvas", MFD_CLOEXEC);
    if (fd < 0) return;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      return;
    }
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
      close(fd);
      return;
    }
    // XRGB8888 is B, G, R, X in memory on a little-endian machine, as the canvas is.
    std::memcpy(pixels, canvas.bgra.data(), size);
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, canvas.width, canvas.height, stride,
                                                  WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer, &kBufferListener, nullptr);
    Surface& surface = *it->second;
    wl_surface_attach(surface.surface, buffer, 0, 0);
    wl_surface_damage_buffer(surface.surface, 0, 0, canvas.width, canvas.height);
    wl_surface_commit(surface.surface);
    wl_display_flush(display_);
  }

  void ShowMessage(const std::string& title, const std::string& text) override {
    std::cerr << title << ": " << text << "\n";
    std::string error;
    if (!RunMessageBox(title, text, &error))
      std::cerr << "vistrello: the message could not be shown: " << error << "\n";
  }

  // The renderer of a context without a window: the same driver draws the surfaces.
  std::string RendererName() override {
    if (renderer_) return *renderer_;
    renderer_ = std::string();
    std::string error;
    if (auto context = gfx::CreateSurfacelessContext(&error)) {
      if (const GLubyte* name = glGetString(GL_RENDERER))
        renderer_ = std::string(reinterpret_cast<const char*>(name));
    }
    return *renderer_;
  }

  bool SoftwareRendererAvailable() override { return true; }

 private:
  struct Output {
    LayerShellSaverPlatform* platform = nullptr;
    std::uint32_t globalName = 0;
    wl_output* output = nullptr;
    std::string name;  // "HEADLESS-1", "DP-2" (wl_output 4); else from make and model
    std::string description;
    std::int32_t x = 0, y = 0;  // in the compositor's layout
    std::int32_t modeWidth = 0, modeHeight = 0;
    std::int32_t scale = 1;
    bool ready = false;      // its first done has arrived
    bool announced = false;  // reported: at start-up, or by DisplayAdded
    WindowHandle window = kNoWindow;
  };

  struct Surface {
    LayerShellSaverPlatform* platform = nullptr;
    Output* output = nullptr;  // null once the output has gone
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_egl_window* egl = nullptr;
    std::uint32_t width = 0, height = 0;  // as configured, in the compositor's units
    int scale = 1;
    bool configured = false;
    bool closed = false;
    std::string name;              // its output's, for the reports
    wl_callback* frame = nullptr;  // the last frame's callback, while unanswered
    double frameSentAt = 0;        // when that frame went out (steady clock)
    bool drawn = false;            // a frame has gone out
    bool hidden = false;           // as WindowHidden last said
    // What the toplevel list says of its output: the count of changes of what covers it last
    // seen, since when, and whether the compositor has answered a frame since then.
    std::uint64_t coverChanges = 0;
    double coverChangedAt = 0;
    bool coverDisproved = false;
    int PixelWidth() const { return static_cast<int>(width) * scale; }
    int PixelHeight() const { return static_cast<int>(height) * scale; }
  };

  // Outputs that have described themselves, in the order the compositor announced them.
  std::vector<Output*> ReadyOutputs() const {
    std::vector<Output*> out;
    for (const auto& [name, output] : outputs_)
      if (output->ready) out.push_back(output.get());
    return out;
  }

  static DisplayInfo Describe(const Output& output) {
    DisplayInfo d;
    d.adapterDescription = "OpenGL on Wayland";
    d.monitorDescription = output.description.empty() ? output.name : output.description;
    if (d.monitorDescription.empty()) d.monitorDescription = "Display";
    const int scale = std::max(1, output.scale);
    // The layout is in the compositor's units: an output of scale 2 covers half its pixels.
    d.bounds = {output.x, output.y, output.x + output.modeWidth / scale,
                output.y + output.modeHeight / scale};
    d.desktopMode = {static_cast<std::uint32_t>(std::max(0, output.modeWidth)),
                     static_cast<std::uint32_t>(std::max(0, output.modeHeight)),
                     gfx::Format::X8R8G8B8};
    d.modes.push_back(d.desktopMode);
    return d;
  }

  // Asks for the callback of the frame that is about to go out (the swap commits it).
  void FrameGoesOut(Surface& surface) {
    surface.drawn = true;
    if (surface.surface == nullptr || surface.frame != nullptr) return;
    surface.frame = wl_surface_frame(surface.surface);
    wl_callback_add_listener(surface.frame, &kFrameListener, &surface);
    surface.frameSentAt = SteadyNow();
  }

  // Seconds until a surface the toplevel list holds is to ask for a frame callback again (0:
  // now), or -1 while its callback is still unanswered.
  static double ProbeDue(const Surface& surface) {
    if (surface.frame != nullptr) return -1;
    return std::max(0.0, surface.coverChangedAt + kCoverSettleSeconds - SteadyNow());
  }

  // A commit that asks for nothing but the frame's callback, on the picture already shown.
  void Probe(Surface& surface) {
    if (surface.surface == nullptr || surface.frame != nullptr) return;
    surface.frame = wl_surface_frame(surface.surface);
    wl_callback_add_listener(surface.frame, &kFrameListener, &surface);
    surface.frameSentAt = SteadyNow();
    wl_surface_commit(surface.surface);
    wl_display_flush(display_);
  }

  // Takes in what the toplevel list now says of the surface's output: a change of what covers
  // it lets the list hold the surface again, whatever the compositor answered before.
  void NoteCover(Surface& surface) {
    if (!background_ || surface.output == nullptr) return;
    const std::uint64_t changes = cover_.Changes(KeyOf(surface.output->output));
    if (changes == surface.coverChanges) return;
    surface.coverChanges = changes;
    surface.coverChangedAt = SteadyNow();
    surface.coverDisproved = false;
  }

  void NoteCovers() {
    for (auto& [handle, surface] : windows_) NoteCover(*surface);
  }

  // The compositor has answered the surface's frame callback: it shows the surface, whatever
  // the toplevel list says (once the compositor has had the time to show the list's change).
  void FrameAnswered(Surface& surface) {
    NoteCover(surface);
    if (surface.coverDisproved || !ListCovers(surface) ||
        SteadyNow() < surface.coverChangedAt + kCoverSettleSeconds)
      return;
    surface.coverDisproved = true;
    if (report_)
      std::fprintf(stderr, "vistrello: %s is shown under the window the compositor lists on it\n",
                   surface.name.c_str());
  }

  static void DestroySurface(Surface& surface) {
    if (surface.frame != nullptr) wl_callback_destroy(surface.frame);
    surface.frame = nullptr;
    if (surface.egl != nullptr) wl_egl_window_destroy(surface.egl);
    if (surface.layer != nullptr) zwlr_layer_surface_v1_destroy(surface.layer);
    if (surface.surface != nullptr) wl_surface_destroy(surface.surface);
    surface.egl = nullptr;
    surface.layer = nullptr;
    surface.surface = nullptr;
  }

  // Dispatches whatever the compositor has sent, without waiting.
  void ReadEvents() { Dispatch(0, {}); }

  // Sends what is queued, waits up to `timeoutMs` (-1: without end) for the compositor or one
  // of `fds`, and dispatches what came. The read is prepared first, as EGL reads the same
  // connection for its own queue: neither then takes the other's events unseen.
  void Dispatch(int timeoutMs, std::span<const int> fds) {
    if (connectionLost_) return;
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) {
        connectionLost_ = true;
        return;
      }
      // Something was dispatched: that is what a wait waits for.
      timeoutMs = 0;
    }
    std::vector<pollfd> wanted;
    wanted.push_back({wl_display_get_fd(display_), POLLIN, 0});
    // A full socket takes the rest when it can.
    if (wl_display_flush(display_) < 0) {
      if (errno == EAGAIN) {
        wanted[0].events |= POLLOUT;
      } else {
        wl_display_cancel_read(display_);
        connectionLost_ = true;
        return;
      }
    }
    for (const int fd : fds) wanted.push_back({fd, POLLIN, 0});
    const int ready = poll(wanted.data(), wanted.size(), timeoutMs);
    if (ready > 0 && (wanted[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display_) < 0) connectionLost_ = true;
    } else {
      wl_display_cancel_read(display_);
    }
    if (ready > 0 && (wanted[0].revents & (POLLERR | POLLHUP)) != 0) connectionLost_ = true;
    if (!connectionLost_ && wl_display_dispatch_pending(display_) < 0) connectionLost_ = true;
  }

  // Whether the toplevel list has a window of another client cover the wallpaper surface's
  // output.
  bool ListCovers(const Surface& surface) const {
    return background_ && surface.output != nullptr && cover_.Covers(KeyOf(surface.output->output));
  }

  // Whether the surface is held as covered: the list says so and the compositor has not
  // answered a frame since. A surface that has shown nothing yet draws its first frame, so
  // that there is a picture for the compositor to show and to answer for.
  bool Covered(const Surface& surface) const {
    return surface.drawn && !surface.coverDisproved && ListCovers(surface);
  }

  WindowHandle HandleOf(wl_surface* surface) const {
    for (const auto& [handle, s] : windows_)
      if (s->surface == surface) return handle;
    return kNoWindow;
  }

  void OutputGone(Output& output) {
    if (output.window != kNoWindow) {
      if (auto it = windows_.find(output.window); it != windows_.end())
        it->second->output = nullptr;
      pending_.push_back({SaverEvent::Type::DisplayRemoved, output.window, 0, 0});
    }
    output.window = kNoWindow;
  }

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<LayerShellSaverPlatform*>(data);
    const std::string_view kind = interface;
    if (kind == wl_compositor_interface.name) {
      self->compositor_ = static_cast<wl_compositor*>(
          wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (kind == wl_shm_interface.name) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (kind == zwlr_layer_shell_v1_interface.name) {
      self->layerShell_ = static_cast<zwlr_layer_shell_v1*>(
          wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 4u)));
    } else if (kind == zwlr_foreign_toplevel_manager_v1_interface.name && self->background_ &&
               self->toplevelManager_ == nullptr) {
      // Only the wallpaper lies under windows; the saver's overlay is above them all.
      self->toplevelManager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
      zwlr_foreign_toplevel_manager_v1_add_listener(self->toplevelManager_,
                                                    &kToplevelManagerListener, self);
    } else if (kind == wl_seat_interface.name && self->seat_ == nullptr) {
      self->seat_ = static_cast<wl_seat*>(
          wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
      wl_seat_add_listener(self->seat_, &kSeatListener, self);
    } else if (kind == wl_output_interface.name) {
      auto output = std::make_unique<Output>();
      output->platform = self;
      output->globalName = name;
      output->output = static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
      wl_output_add_listener(output->output, &kOutputListener, output.get());
      self->outputs_[name] = std::move(output);
    }
  }

  static void GlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<LayerShellSaverPlatform*>(data);
    auto it = self->outputs_.find(name);
    if (it == self->outputs_.end()) return;
    self->OutputGone(*it->second);
    self->cover_.OutputGone(KeyOf(it->second->output));
    self->NoteCovers();
    wl_output_destroy(it->second->output);
    self->outputs_.erase(it);
  }

  static void OutputDone(void* data, wl_output*) {
    auto* output = static_cast<Output*>(data);
    output->ready = true;
    if (output->announced) return;
    output->announced = true;
    LayerShellSaverPlatform* self = output->platform;
    // One that arrives while the saver runs is a new display.
    if (self->started_) {
      const std::vector<Output*> ready = self->ReadyOutputs();
      const auto at = std::find(ready.begin(), ready.end(), output) - ready.begin();
      self->pending_.push_back(
          {SaverEvent::Type::DisplayAdded, kNoWindow, static_cast<int>(at), 0});
    }
  }

  static const wl_registry_listener kRegistryListener;
  static const wl_output_listener kOutputListener;
  static const zwlr_layer_surface_v1_listener kLayerSurfaceListener;
  static const wl_buffer_listener kBufferListener;
  static const wl_seat_listener kSeatListener;
  static const wl_keyboard_listener kKeyboardListener;
  static const wl_pointer_listener kPointerListener;
  static const wl_callback_listener kFrameListener;
  static const zwlr_foreign_toplevel_manager_v1_listener kToplevelManagerListener;
  static const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener;

  // Before the connection, so that a signal during the start is not lost.
  QuitSignalScope quitSignals_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* layerShell_ = nullptr;
  bool background_ = false;
  bool report_ = false;  // the surfaces' hiding and showing on standard error
  zwlr_foreign_toplevel_manager_v1* toplevelManager_ = nullptr;
  std::vector<zwlr_foreign_toplevel_handle_v1*> toplevels_;
  ToplevelCover cover_;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::map<std::uint32_t, std::unique_ptr<Output>> outputs_;  // by global name
  std::map<WindowHandle, std::unique_ptr<Surface>> windows_;
  WindowHandle next_ = 1;
  WindowHandle keyboardFocus_ = kNoWindow;
  WindowHandle pointerFocus_ = kNoWindow;
  bool started_ = false;
  bool connectionLost_ = false;
  std::optional<std::string> renderer_;
  std::unique_ptr<SuspendWatch> suspendWatch_;
  std::vector<SaverEvent> pending_;
};

const wl_registry_listener LayerShellSaverPlatform::kRegistryListener = {&Global, &GlobalRemove};

const wl_output_listener LayerShellSaverPlatform::kOutputListener = {
    // geometry
    +[](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
        std::int32_t, const char* make, const char* model, std::int32_t) {
      auto* output = static_cast<Output*>(data);
      output->x = x;
      output->y = y;
      if (output->name.empty()) output->name = std::string(make) + " " + model;
    },
    // mode
    +[](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
        std::int32_t) {
      if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
      auto* output = static_cast<Output*>(data);
      output->modeWidth = width;
      output->modeHeight = height;
    },
    &OutputDone,
    // scale
    +[](void* data, wl_output*, std::int32_t factor) {
      static_cast<Output*>(data)->scale = std::max(1, factor);
    },
    // name
    +[](void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = name; },
    // description
    +[](void* data, wl_output*, const char* description) {
      static_cast<Output*>(data)->description = description;
    },
};

const zwlr_layer_surface_v1_listener LayerShellSaverPlatform::kLayerSurfaceListener = {
    // configure
    +[](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
        std::uint32_t height) {
      auto* surface = static_cast<Surface*>(data);
      zwlr_layer_surface_v1_ack_configure(layer, serial);
      const bool changed =
          surface->configured && (width != surface->width || height != surface->height);
      surface->width = width;
      surface->height = height;
      surface->configured = true;
      if (changed && surface->egl != nullptr) {
        wl_egl_window_resize(surface->egl, surface->PixelWidth(), surface->PixelHeight(), 0, 0);
        const WindowHandle handle = surface->platform->HandleOf(surface->surface);
        surface->platform->pending_.push_back(
            {SaverEvent::Type::Resized, handle, surface->PixelWidth(), surface->PixelHeight()});
      }
    },
    // closed: the compositor took the surface away (its output went)
    +[](void* data, zwlr_layer_surface_v1*) {
      auto* surface = static_cast<Surface*>(data);
      if (surface->closed) return;
      surface->closed = true;
      const WindowHandle handle = surface->platform->HandleOf(surface->surface);
      if (handle == kNoWindow) return;  // still being made: CreateSaverWindow fails
      if (surface->output != nullptr) surface->output->window = kNoWindow;
      surface->output = nullptr;
      surface->platform->pending_.push_back({SaverEvent::Type::DisplayRemoved, handle, 0, 0});
    },
};

const wl_buffer_listener LayerShellSaverPlatform::kBufferListener = {
    +[](void*, wl_buffer* buffer) { wl_buffer_destroy(buffer); },
};

const wl_callback_listener LayerShellSaverPlatform::kFrameListener = {
    // done: the compositor wants the next frame
    +[](void* data, wl_callback* callback, std::uint32_t) {
      auto* surface = static_cast<Surface*>(data);
      wl_callback_destroy(callback);
      if (surface->frame == callback) surface->frame = nullptr;
      surface->platform->FrameAnswered(*surface);
    },
};

const zwlr_foreign_toplevel_manager_v1_listener LayerShellSaverPlatform::kToplevelManagerListener =
    {
        // toplevel: a window of some client
        +[](void* data, zwlr_foreign_toplevel_manager_v1*,
            zwlr_foreign_toplevel_handle_v1* toplevel) {
          auto* self = static_cast<LayerShellSaverPlatform*>(data);
          self->toplevels_.push_back(toplevel);
          zwlr_foreign_toplevel_handle_v1_add_listener(toplevel, &kToplevelListener, self);
        },
        // finished: no more of them (the list goes on being known as it was)
        +[](void* data, zwlr_foreign_toplevel_manager_v1* manager) {
          auto* self = static_cast<LayerShellSaverPlatform*>(data);
          zwlr_foreign_toplevel_manager_v1_destroy(manager);
          if (self->toplevelManager_ == manager) self->toplevelManager_ = nullptr;
        },
};

const zwlr_foreign_toplevel_handle_v1_listener LayerShellSaverPlatform::kToplevelListener = {
    // title
    +[](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
    // app_id
    +[](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
    // output_enter
    +[](void* data, zwlr_foreign_toplevel_handle_v1* toplevel, wl_output* output) {
      if (output == nullptr) return;
      static_cast<LayerShellSaverPlatform*>(data)->cover_.OutputEntered(KeyOf(toplevel),
                                                                        KeyOf(output));
    },
    // output_leave
    +[](void* data, zwlr_foreign_toplevel_handle_v1* toplevel, wl_output* output) {
      if (output == nullptr) return;
      static_cast<LayerShellSaverPlatform*>(data)->cover_.OutputLeft(KeyOf(toplevel),
                                                                     KeyOf(output));
    },
    // state
    +[](void* data, zwlr_foreign_toplevel_handle_v1* toplevel, wl_array* state) {
      const auto* values = static_cast<const std::uint32_t*>(state->data);
      const std::size_t count = values != nullptr ? state->size / sizeof(std::uint32_t) : 0;
      static_cast<LayerShellSaverPlatform*>(data)->cover_.StateChanged(
          KeyOf(toplevel), std::span<const std::uint32_t>(values, count));
    },
    // done
    +[](void* data, zwlr_foreign_toplevel_handle_v1* toplevel) {
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      self->cover_.Done(KeyOf(toplevel));
      self->NoteCovers();
    },
    // closed: gone, with whatever it covered
    +[](void* data, zwlr_foreign_toplevel_handle_v1* toplevel) {
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      self->cover_.Closed(KeyOf(toplevel));
      self->NoteCovers();
      std::erase(self->toplevels_, toplevel);
      zwlr_foreign_toplevel_handle_v1_destroy(toplevel);
    },
    // parent
    +[](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

const wl_seat_listener LayerShellSaverPlatform::kSeatListener = {
    // capabilities
    +[](void* data, wl_seat* seat, std::uint32_t caps) {
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      // Kept when the seat loses the device: the compositor sends the events of the next one
      // (a virtual keyboard comes and goes with each use) to what the client has.
      if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && self->keyboard_ == nullptr) {
        self->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->keyboard_, &kKeyboardListener, self);
      }
      if ((caps & WL_SEAT_CAPABILITY_POINTER) != 0 && self->pointer_ == nullptr) {
        self->pointer_ = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(self->pointer_, &kPointerListener, self);
      }
    },
    // name
    +[](void*, wl_seat*, const char*) {},
};

const wl_keyboard_listener LayerShellSaverPlatform::kKeyboardListener = {
    // keymap: not needed, any key ends the saver
    +[](void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); },
    // enter
    +[](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      self->keyboardFocus_ = self->HandleOf(surface);
    },
    // leave: the focus moves between our own surfaces; nothing else takes it from an
    // exclusive overlay
    +[](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    // key
    +[](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
        std::uint32_t state) {
      if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      self->pending_.push_back({SaverEvent::Type::KeyDown, self->keyboardFocus_, 0, 0});
    },
    // modifiers
    +[](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
        std::uint32_t) {},
    // repeat_info
    +[](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_pointer_listener LayerShellSaverPlatform::kPointerListener = {
    // enter: the cursor is hidden over the saver
    +[](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t,
        wl_fixed_t) {
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
      self->pointerFocus_ = self->HandleOf(surface);
    },
    // leave
    +[](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
      static_cast<LayerShellSaverPlatform*>(data)->pointerFocus_ = kNoWindow;
    },
    // motion
    +[](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      self->pending_.push_back({SaverEvent::Type::MouseMove, self->pointerFocus_,
                                wl_fixed_to_int(x), wl_fixed_to_int(y)});
    },
    // button
    +[](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t state) {
      if (state != WL_POINTER_BUTTON_STATE_PRESSED) return;
      auto* self = static_cast<LayerShellSaverPlatform*>(data);
      self->pending_.push_back({SaverEvent::Type::MouseButtonDown, self->pointerFocus_, 0, 0});
    },
    // axis
    +[](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    // frame
    +[](void*, wl_pointer*) {},
    // axis_source
    +[](void*, wl_pointer*, std::uint32_t) {},
    // axis_stop
    +[](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    // axis_discrete
    +[](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    // axis_value120: not sent (the seat is bound at version 5)
    nullptr,
};

}  // namespace

namespace {
std::unique_ptr<SaverPlatform> LayerShellPlatform(bool background) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return nullptr;
  auto platform = std::make_unique<LayerShellSaverPlatform>(background);
  if (!platform->Connect()) return nullptr;
  return platform;
}
}  // namespace

std::unique_ptr<SaverPlatform> CreateLayerShellSaverPlatform() { return LayerShellPlatform(false); }

std::unique_ptr<SaverPlatform> CreateLayerShellWallpaperPlatform() {
  return LayerShellPlatform(true);
}

}  // namespace vistrello

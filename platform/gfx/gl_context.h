// OpenGL contexts behind a device: EGL without any window system (tests, offline
// rendering) or an SDL window. Whichever context a call needs is made current on
// demand; the last one made current is remembered per thread, so switching is
// only paid when several devices take turns.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct SDL_Window;

namespace vistrello::gfx {

class GlContext {
 public:
  virtual ~GlContext();
  // Makes the context current if it is not already. Returns false on failure.
  bool MakeCurrent();
  // Shows the default framebuffer (windows only).
  virtual void SwapBuffers() {}
  virtual bool HasWindow() const { return false; }
  // Size of the window's default framebuffer in pixels (0 x 0 without a window).
  virtual void DrawableSize(int* width, int* height) const {
    *width = 0;
    *height = 0;
  }

 protected:
  virtual bool DoMakeCurrent() = 0;
  // Called by derived destructors before the context goes away.
  void ForgetIfCurrent();
};

std::unique_ptr<GlContext> CreateSurfacelessContext(std::string* error);
std::unique_ptr<GlContext> CreateSdlContext(SDL_Window* window, std::string* error);
// EGL on a Wayland surface: `display` a wl_display, `window` a wl_egl_window, `size` the
// window's size in pixels (see egl_window_context.cpp).
std::unique_ptr<GlContext> CreateWaylandEglContext(void* display, void* window,
                                                   std::function<void(int*, int*)> size,
                                                   std::string* error);

}  // namespace vistrello::gfx

// OpenGL on a Wayland surface: EGL's Wayland platform on the caller's wl_display, a window
// surface on its wl_egl_window. The graphics layer needs no Wayland headers: both come as
// the pointers EGL takes.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "platform/gfx/device.h"
#include "platform/gfx/gl_context.h"
#include "platform/gfx/gl_device.h"

namespace vistrello::gfx {
namespace {

std::string EglError(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04x)", what,
                static_cast<unsigned>(eglGetError()));
  return buf;
}

// One EGL display per wl_display, kept while a context uses it: the connection it talks
// through is the caller's, closed after its surfaces, so the display must not outlive them.
std::mutex g_displaysMutex;
std::map<void*, std::pair<EGLDisplay, int>> g_displays;

EGLDisplay AcquireWaylandDisplay(void* native, std::string* error) {
  std::lock_guard<std::mutex> lock(g_displaysMutex);
  if (auto it = g_displays.find(native); it != g_displays.end()) {
    ++it->second.second;
    return it->second.first;
  }
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_wayland") &&
      !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_KHR_platform_wayland")) {
    *error = "this EGL has no Wayland platform";
    return EGL_NO_DISPLAY;
  }
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_EXT, native, nullptr);
  if (display == EGL_NO_DISPLAY) {
    *error = EglError("eglGetPlatformDisplay(Wayland)");
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    *error = EglError("eglInitialize(Wayland)");
    return EGL_NO_DISPLAY;
  }
  g_displays[native] = {display, 1};
  return display;
}

void ReleaseWaylandDisplay(void* native) {
  std::lock_guard<std::mutex> lock(g_displaysMutex);
  auto it = g_displays.find(native);
  if (it == g_displays.end() || --it->second.second > 0) return;
  eglTerminate(it->second.first);
  g_displays.erase(it);
}

class WaylandEglContext final : public GlContext {
 public:
  WaylandEglContext(void* native, EGLDisplay display, EGLSurface surface, EGLContext context,
                    std::function<void(int*, int*)> size)
      : native_(native),
        display_(display),
        surface_(surface),
        context_(context),
        size_(std::move(size)) {}
  ~WaylandEglContext() override {
    ForgetIfCurrent();
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    ReleaseWaylandDisplay(native_);
  }
  void SwapBuffers() override { eglSwapBuffers(display_, surface_); }
  bool HasWindow() const override { return true; }
  void DrawableSize(int* width, int* height) const override { size_(width, height); }

 protected:
  bool DoMakeCurrent() override {
    return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
  }

 private:
  void* native_;
  EGLDisplay display_;
  EGLSurface surface_;
  EGLContext context_;
  std::function<void(int*, int*)> size_;
};

}  // namespace

std::unique_ptr<GlContext> CreateWaylandEglContext(void* native, void* window,
                                                   std::function<void(int*, int*)> size,
                                                   std::string* error) {
  if (native == nullptr || window == nullptr) {
    *error = "no Wayland surface";
    return nullptr;
  }
  EGLDisplay display = AcquireWaylandDisplay(native, error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  auto fail = [&](std::string text) -> std::unique_ptr<GlContext> {
    *error = std::move(text);
    ReleaseWaylandDisplay(native);
    return nullptr;
  };
  if (!eglBindAPI(EGL_OPENGL_API)) return fail(EglError("eglBindAPI(OpenGL)"));
  // Opaque (no alpha: the compositor need not blend what lies below) with the depth and
  // stencil buffer a window's back buffer is drawn with.
  const EGLint attribs[] = {EGL_SURFACE_TYPE,
                            EGL_WINDOW_BIT,
                            EGL_RENDERABLE_TYPE,
                            EGL_OPENGL_BIT,
                            EGL_RED_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_ALPHA_SIZE,
                            0,
                            EGL_DEPTH_SIZE,
                            24,
                            EGL_STENCIL_SIZE,
                            8,
                            EGL_NONE};
  EGLConfig configs[64];
  EGLint count = 0;
  if (!eglChooseConfig(display, attribs, configs, 64, &count) || count < 1)
    return fail(EglError("eglChooseConfig(window)"));
  // The first config without alpha, when there is one (EGL sorts deeper colour first).
  EGLConfig config = configs[0];
  for (EGLint i = 0; i < count; ++i) {
    EGLint alpha = 0;
    if (eglGetConfigAttrib(display, configs[i], EGL_ALPHA_SIZE, &alpha) && alpha == 0) {
      config = configs[i];
      break;
    }
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                   3,
                                   EGL_CONTEXT_MINOR_VERSION,
                                   3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT) return fail(EglError("eglCreateContext(OpenGL 3.3 core)"));
  EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, config, window, nullptr);
  if (surface == EGL_NO_SURFACE) {
    std::string text = EglError("eglCreatePlatformWindowSurface(Wayland)");
    eglDestroyContext(display, context);
    return fail(std::move(text));
  }
  auto result =
      std::make_unique<WaylandEglContext>(native, display, surface, context, std::move(size));
  if (!result->MakeCurrent()) {
    *error = EglError("eglMakeCurrent(Wayland)");
    return nullptr;
  }
  // A frame goes out as soon as it is drawn: the frame loop keeps its own pace, and a surface
  // the compositor does not show (an output turned off) would otherwise stop every other one.
  eglSwapInterval(display, 0);
  return result;
}

std::unique_ptr<Device> CreateWaylandWindowDevice(void* display, void* window,
                                                  std::function<void(int*, int*)> size,
                                                  const DeviceOptions& options,
                                                  std::string* error) {
  std::string local;
  std::string* err = error ? error : &local;
  auto context = CreateWaylandEglContext(display, window, std::move(size), err);
  if (!context) return nullptr;
  int w = 0, h = 0;
  context->DrawableSize(&w, &h);
  auto device = std::make_unique<gl::GlDevice>(std::move(context), options);
  if (!device->Initialize(static_cast<std::uint32_t>(std::max(w, 1)),
                          static_cast<std::uint32_t>(std::max(h, 1)), err)) {
    return nullptr;
  }
  return device;
}

}  // namespace vistrello::gfx

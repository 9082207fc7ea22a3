/*
 * Implements the two kinds of OpenGL 3.3 core context a device can draw through, and the
 * per-thread record of which one is current. Each factory creates the native context, wraps it and
 * makes it current once before returning it, so a failure shows up as a null pointer with an error
 * text and not at the first draw. MakeCurrent skips the native call when the record already names
 * the context, and the destructors clear that record first. Headless contexts share one display,
 * guarded by a mutex.
 */
#include "platform/gfx/gl_context.h"

#include <SDL2/SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <mutex>

namespace vistrello::gfx {
namespace {

// Compared by address and never dereferenced. A destroyed context left here could match a new
// object at the same address, whose real activation would then be skipped.
thread_local GlContext* g_current = nullptr;

// One EGL display for every headless device of the process. It is initialised
// once and kept until the process ends: terminating it unloads the driver, and
// Mesa does not free everything its driver allocated, which would then show up
// as leaks of an unknown module.
std::mutex g_displayMutex;
EGLDisplay g_display = EGL_NO_DISPLAY;

// eglGetError reports the error of the latest EGL call and resets it, so this has to run straight
// after the failing call, with no other EGL call in between.
std::string EglErrorText(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04x)", what,
                static_cast<unsigned>(eglGetError()));
  return buf;
}

// The shared display, initialised on first use.
EGLDisplay AcquireDisplay(std::string* error) {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  if (g_display == EGL_NO_DISPLAY) {
    EGLDisplay display = EGL_NO_DISPLAY;
    // The EXT entry point is the one every Mesa offers through client extensions.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
        epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
      display =
          eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (display == EGL_NO_DISPLAY) {
      *error = "no EGL display for the surfaceless platform (Mesa's EGL is needed)";
      return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
      *error = EglErrorText("eglInitialize");
      return EGL_NO_DISPLAY;
    }
    // Stored only after eglInitialize succeeded. A failed attempt leaves EGL_NO_DISPLAY behind, so
    // the next caller tries again from the start.
    g_display = display;
  }
  return g_display;
}

class SurfacelessContext final : public GlContext {
 public:
  SurfacelessContext(EGLDisplay display, EGLContext context)
      : display_(display), context_(context) {}
  ~SurfacelessContext() override {
    ForgetIfCurrent();
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }

 protected:
  bool DoMakeCurrent() override {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }

 private:
  EGLDisplay display_;
  EGLContext context_;
};

class SdlContext final : public GlContext {
 public:
  SdlContext(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
  ~SdlContext() override {
    ForgetIfCurrent();
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
  }
  void SwapBuffers() override { SDL_GL_SwapWindow(window_); }
  bool HasWindow() const override { return true; }
  void DrawableSize(int* width, int* height) const override {
    SDL_GL_GetDrawableSize(window_, width, height);
  }

 protected:
  bool DoMakeCurrent() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
};

}  // namespace

GlContext::~GlContext() = default;

bool GlContext::MakeCurrent() {
  if (g_current == this) return true;
  if (!DoMakeCurrent()) return false;
  // Recorded after the native call succeeded, so a failed switch is attempted again by the next
  // call.
  g_current = this;
  return true;
}

void GlContext::ForgetIfCurrent() {
  if (g_current == this) g_current = nullptr;
}

std::unique_ptr<GlContext> CreateSurfacelessContext(std::string* error) {
  EGLDisplay display = AcquireDisplay(error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  auto fail = [&](std::string text) -> std::unique_ptr<GlContext> {
    *error = std::move(text);
    return nullptr;
  };
  if (!eglBindAPI(EGL_OPENGL_API)) return fail(EglErrorText("eglBindAPI(OpenGL)"));
  EGLConfig config = nullptr;
  // With the extension a context needs no config and the null value is passed on as it is. Without
  // it, eglCreateContext needs a real config, so the first one able to render desktop OpenGL is
  // taken.
  if (!epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
    const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) {
      return fail(EglErrorText("eglChooseConfig"));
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
  if (context == EGL_NO_CONTEXT) return fail(EglErrorText("eglCreateContext(OpenGL 3.3 core)"));
  // From here on the wrapper owns the context: if making it current fails, returning destroys the
  // wrapper and the EGL context with it.
  auto result = std::make_unique<SurfacelessContext>(display, context);
  if (!result->MakeCurrent()) {
    *error = EglErrorText("eglMakeCurrent (surfaceless)");
    return nullptr;
  }
  return result;
}

std::unique_ptr<GlContext> CreateSdlContext(SDL_Window* window, std::string* error) {
  if (!window) {
    *error = "no window";
    return nullptr;
  }
  // SDL applies these attributes to contexts created afterwards, so they have to be set before
  // SDL_GL_CreateContext. The window itself must have been created with OpenGL support.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    *error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
    return nullptr;
  }
  auto result = std::make_unique<SdlContext>(window, context);
  if (!result->MakeCurrent()) {
    *error = std::string("SDL_GL_MakeCurrent: ") + SDL_GetError();
    return nullptr;
  }
  return result;
}

}  // namespace vistrello::gfx

// The X11 side of the saver's windows: the error handler that keeps X errors from ending the
// process, and the queries behind a window's disappearance and size. Kept apart because
// Xlib's macros clash with the graphics layer's names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>

namespace vistrello {

namespace {
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool drawableErrorSeen = false;
int errorsReported = 0;
constexpr int kMaxErrorsReported = 10;

// Windows that belong to other programs (the preview's parent, a screen-saver daemon's
// window) can go at any moment, and so can our own when another client or the window
// manager destroys them: the drawing and swapping that still target them then fail with
// BadWindow or BadDrawable. Xlib's default handler (and SDL's, which chains to it) would end
// the process there. Every error is noted instead, the first few on standard error; a gone
// drawable makes the platform look at its windows at once, so the mode ends in order.
int ForgiveXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) drawableErrorSeen = true;
  if (errorsReported < kMaxErrorsReported) {
    ++errorsReported;
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "vistrello: X error ignored: %s (request %d, resource 0x%lx)\n", text,
                 error->request_code, static_cast<unsigned long>(error->resourceid));
  }
  return 0;
}

// Runs `query` on the connection with errors ignored; what it returns.
template <typename Query>
Status Quietly(Display* display, Query query) {
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  const Status ok = query();
  XSync(display, False);
  XSetErrorHandler(previous);
  return ok;
}

Display* DisplayOf(SDL_Window* window, Window* id) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  *id = info.info.x11.window;
  return info.info.x11.display;
}
}  // namespace

void InstallForgivingX11ErrorHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  XSetErrorHandler(ForgiveXError);
}

namespace {
Display* knownDisplay = nullptr;
}

void RememberX11DisplayOf(SDL_Window* window) {
  Window id = 0;
  if (Display* display = DisplayOf(window, &id)) knownDisplay = display;
}

// Requests about windows that are gone (destroying them, among others) fail after the fact:
// their errors arrive with the next reply from the server. SDL puts back the default handler
// before it closes its connection, so they must have arrived before then.
void FlushX11Errors() {
  if (knownDisplay != nullptr) XSync(knownDisplay, False);
}

bool TakeGoneX11WindowError() {
  const bool seen = drawableErrorSeen;
  drawableErrorSeen = false;
  return seen;
}

// Whether the X11 window behind an SDL window still exists (a BadWindow from the query
// means it is gone). Windows of other systems always exist.
bool SdlX11WindowExists(SDL_Window* window) {
  Window id = 0;
  Display* display = DisplayOf(window, &id);
  if (display == nullptr) return true;
  XWindowAttributes attributes;
  return Quietly(display, [&] { return XGetWindowAttributes(display, id, &attributes); }) != 0;
}

// The size of the X11 window behind an SDL window as the server has it now (the window of
// another program is resized without telling us); false when it cannot be asked.
bool SdlX11WindowSize(SDL_Window* window, int* width, int* height) {
  Window id = 0;
  Display* display = DisplayOf(window, &id);
  if (display == nullptr) return false;
  XWindowAttributes attributes;
  if (Quietly(display, [&] { return XGetWindowAttributes(display, id, &attributes); }) == 0)
    return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

// Whether a window of that id exists on the default display, asked on a connection of its
// own before SDL adopts it, so that a window that is gone at start is reported as such.
bool X11WindowIdExists(std::uint64_t id) {
  if (id == 0 || id > 0xFFFFFFFFu) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XWindowAttributes attributes;
  const Status ok = Quietly(
      display, [&] { return XGetWindowAttributes(display, static_cast<Window>(id), &attributes); });
  XCloseDisplay(display);
  return ok != 0;
}

// The descriptor of the X11 connection behind an SDL window, to wait on; -1 when it has none.
int SdlX11ConnectionFd(SDL_Window* window) {
  Window id = 0;
  Display* display = DisplayOf(window, &id);
  return display != nullptr ? ConnectionNumber(display) : -1;
}

// Unmaps the X11 window behind an SDL window and waits until the server has done it.
void UnmapSdlX11Window(SDL_Window* window) {
  Window id = 0;
  Display* display = DisplayOf(window, &id);
  if (display == nullptr) return;
  XUnmapWindow(display, id);
  XSync(display, False);
}

}  // namespace vistrello

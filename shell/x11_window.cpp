// The X11 query behind the preview's end: kept apart because Xlib's macros clash with the
// graphics layer's names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace vistrello {

namespace {
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

XErrorHandler previousHandler = nullptr;
bool drawableErrorSeen = false;

// The preview window belongs to another program and can go at any moment,
// between two of our checks: the drawing and swapping that still target it
// then fail with BadWindow or BadDrawable, which Xlib's default handler
// turns into the end of the process. Those are noted instead, so the preview
// ends as it should; every other error still goes to the previous handler.
int ForgiveGoneDrawables(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    drawableErrorSeen = true;
    return 0;
  }
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}
}  // namespace

void ForgiveErrorsOfGoneX11Windows() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previousHandler = XSetErrorHandler(ForgiveGoneDrawables);
}

bool TakeGoneX11WindowError() {
  const bool seen = drawableErrorSeen;
  drawableErrorSeen = false;
  return seen;
}

// Whether the X11 window behind an SDL window still exists (a BadWindow from the query
// means it is gone). Windows of other systems always exist.
bool SdlX11WindowExists(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(display, info.info.x11.window, &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  return ok != 0;
}

}  // namespace vistrello

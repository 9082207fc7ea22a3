// The X11 query behind the preview's end: kept apart because Xlib's macros clash with the
// graphics layer's names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace vistrello {

namespace {
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

// Whether the X11 window behind an SDL window still exists (a BadWindow from the query
// means it is gone). Windows of other systems always exist.
bool SdlX11WindowExists(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  XSync(display, False);
  auto previous = XSetErrorHandler(IgnoreXError);
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(display, info.info.x11.window, &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  return ok != 0;
}

}  // namespace vistrello

/* The window both savers draw into: a plain 1280x720 (or WxH) top-level window on the
 * private X server, mapped, its id printed in hexadecimal; it stays until the process is
 * killed. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  unsigned width = argc > 1 ? (unsigned)atoi(argv[1]) : 1280;
  unsigned height = argc > 2 ? (unsigned)atoi(argv[2]) : 720;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "peer_window: cannot open display %s\n", XDisplayName(NULL));
    return 1;
  }
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0,
                                      BlackPixel(display, DefaultScreen(display)),
                                      BlackPixel(display, DefaultScreen(display)));
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  for (;;) { /* mapped before the id is given out */
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  printf("0x%lx\n", (unsigned long)window);
  fflush(stdout);
  for (;;) pause();
}

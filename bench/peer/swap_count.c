/* Counts the frames a program shows, at the buffer swap. Loaded with LD_PRELOAD; the
 * count is kept in the first 8 bytes of the file named by $PEER_SWAP_COUNTER (made by
 * the caller), mapped into memory, so counting costs no system call and the file can be
 * read at any moment from outside. A swap made inside another (SDL_GL_SwapWindow calling
 * eglSwapBuffers, XScreenSaver's glXSwapBuffers calling eglSwapBuffers) counts once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

static volatile uint64_t* counter;
static __thread int depth;

__attribute__((constructor)) static void open_counter(void) {
  const char* path = getenv("PEER_SWAP_COUNTER");
  if (path == NULL) return;
  int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void* shared = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (shared != MAP_FAILED) counter = shared;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void enter(void) {
  if (depth++ == 0 && counter != NULL) __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}

static void leave(void) { --depth; }

/* Prototypes without the libraries' headers: only pointer-sized and int arguments. */
void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (real == NULL) real = (void (*)(void*))next("SDL_GL_SwapWindow");
  enter();
  if (real != NULL) real(window);
  leave();
}

unsigned int eglSwapBuffers(void* display, void* surface) {
  static unsigned int (*real)(void*, void*);
  if (real == NULL) real = (unsigned int (*)(void*, void*))next("eglSwapBuffers");
  enter();
  unsigned int result = real != NULL ? real(display, surface) : 0;
  leave();
  return result;
}

void glXSwapBuffers(void* display, unsigned long drawable) {
  static void (*real)(void*, unsigned long);
  if (real == NULL) real = (void (*)(void*, unsigned long))next("glXSwapBuffers");
  enter();
  if (real != NULL) real(display, drawable);
  leave();
}

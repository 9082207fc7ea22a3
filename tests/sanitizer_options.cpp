// Leak-checker settings for the sanitized build, linked into every test. Assimp leaks parts
// of a scene it gives up on, fontconfig and the X client libraries keep a little global state,
// and the OpenGL driver stack keeps allocations until exit; none of it is ours. The driver is
// kept loaded to the end so that its allocations can still be told apart by module when the
// leak check runs.
#include <dlfcn.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VISTRELLO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VISTRELLO_ASAN 1
#endif

#ifdef VISTRELLO_ASAN
namespace {
[[maybe_unused]] const bool kDriverPinned = [] {
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  return true;
}();
}  // namespace
#endif

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libassimp\n"
         "leak:libEGL_mesa\nleak:libgallium\nleak:libLLVM\nleak:swrast_dri\nleak:libglapi\n"
         "leak:libdrm\nleak:libEGL\nleak:libGLX\nleak:libSDL2\nleak:dlopen\n"
         "leak:libfontconfig\nleak:libxcb\nleak:libX11\n";
}

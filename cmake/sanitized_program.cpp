// Runtime settings of the sanitized build, linked into each of its programs (the player, the
// tool and every test).
//
// The leak checker scans, besides each thread's stack and static thread-local storage, the
// thread-local blocks of modules loaded with dlopen: Mesa's driver pulls in libLLVM this way,
// and its block is reached through __tls_get_addr, which the runtime intercepts to note the
// block's range on a thread's first use. Since glibc 2.25 these blocks come from malloc, which
// the runtimes of clang before 17 and of GCC before 14 do not recognise: they guess glibc
// 2.19's layout from the address alone (16 bytes past a page boundary) and then take the
// allocator's own chunk header, in front of every block, for glibc's {size, start} header.
// A block lands there once in some tens to hundreds of allocations of its size, as the run's
// allocation history has it, so a given command on a given build and machine either always
// passes or always dies at exit with "Tracer caught signal 11" from the bogus range. Where the
// guess does not match, those runtimes note the block with size zero and never scan it, so not
// noting the blocks at all scans exactly what they scan in every run that works: the static
// thread-local storage of every thread stays scanned, and the malloc'd blocks are ordinary
// heap chunks to the checker. Later runtimes ask their allocator for the block's extent and
// do scan it; they keep the interception.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VISTRELLO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VISTRELLO_ASAN 1
#endif

#include <features.h>

#if defined(VISTRELLO_ASAN) && defined(__GLIBC__) && __GLIBC_PREREQ(2, 25)
#if defined(__clang__)
#if __clang_major__ < 17
#define VISTRELLO_DTLS_GUESSED 1
#endif
#elif defined(__GNUC__) && __GNUC__ < 14
#define VISTRELLO_DTLS_GUESSED 1
#endif
#endif

#ifdef VISTRELLO_DTLS_GUESSED
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

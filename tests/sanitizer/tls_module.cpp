// A small thread-local block in a module opened with dlopen: each thread's copy is allocated by
// glibc with malloc on that thread's first use.
namespace {
thread_local char block[40];
}  // namespace

extern "C" __attribute__((visibility("default"))) char* vistrello_test_tls_block() {
  block[0] = 1;
  return block;
}

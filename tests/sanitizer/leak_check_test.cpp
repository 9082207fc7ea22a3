// The leak check at exit copes with the thread-local blocks of modules loaded at run time,
// wherever the allocator places them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <future>
#include <thread>

namespace vistrello {
namespace {

using BlockOfThisThread = char* (*)();

// A thread that takes its block of the module and keeps it until released.
class BlockHolder {
 public:
  explicit BlockHolder(BlockOfThisThread block_of_this_thread)
      : thread_([this, block_of_this_thread] {
          block_.set_value(block_of_this_thread());
          release_.get_future().wait();
        }) {}
  ~BlockHolder() {
    release_.set_value();
    thread_.join();
  }
  char* Block() { return block_future_.get(); }

 private:
  std::promise<char*> block_;
  std::future<char*> block_future_ = block_.get_future();
  std::promise<void> release_;
  std::thread thread_;
};

// A block that starts 16 bytes past a page boundary is where older runtimes took the
// allocator's chunk header for glibc 2.19's and scanned a made-up range, crashing the check.
TEST(LeakCheckTest, ThreadLocalBlockOfALoadedModuleJustPastAPageBoundary) {
  void* module = dlopen(VISTRELLO_TLS_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto block_of_this_thread =
      reinterpret_cast<BlockOfThisThread>(dlsym(module, "vistrello_test_tls_block"));
  ASSERT_NE(block_of_this_thread, nullptr) << dlerror();

  // Each new thread's block comes from the allocator; one of the first few thousand lands
  // just past a page boundary.
  for (int attempt = 0; attempt < 4096; ++attempt) {
    BlockHolder holder(block_of_this_thread);
    char* block = holder.Block();
    ASSERT_NE(__sanitizer_get_ownership(block), 0) << "the block is not a heap chunk";
    if ((reinterpret_cast<std::uintptr_t>(block) & 4095) != 16) continue;
    // The thread is alive and holds the block: the check scans it now.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    return;
  }
  GTEST_SKIP() << "no thread-local block landed 16 bytes past a page boundary";
}

}  // namespace
}  // namespace vistrello

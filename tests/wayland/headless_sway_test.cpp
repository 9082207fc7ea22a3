// The test compositor itself: it starts with its outputs, answers IPC, adds an output when
// asked, and leaves nothing behind.
#include "tests/support/headless_sway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using vistrello::testing::HeadlessSway;
using vistrello::testing::HeadlessSwayOptions;

TEST(HeadlessSway, StartsWithItsOutputsAndAddsOneOnRequest) {
  HeadlessSwayOptions options;
  options.outputs = 2;
  HeadlessSway sway(options);
  if (!sway.running()) GTEST_SKIP() << "no compositor: " << sway.error();
  EXPECT_TRUE(std::filesystem::exists(sway.runtimeDir() / sway.waylandDisplay()));
  std::vector<std::string> outputs = sway.ActiveOutputs();
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"HEADLESS-1", "HEADLESS-2"}));

  EXPECT_EQ(sway.Message({"create_output"}), 0);
  EXPECT_TRUE(sway.WaitForOutputs(3)) << sway.Log();
  outputs = sway.ActiveOutputs();
  EXPECT_EQ(std::count(outputs.begin(), outputs.end(), "HEADLESS-3"), 1);

  const std::filesystem::path dir = sway.runtimeDir();
  sway.Stop();
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(HeadlessSway, AMissingCompositorIsAReasonNotAHang) {
  // With no sway on PATH the start gives up at once and says why.
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent", 1);
  HeadlessSway sway;
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(sway.running());
  EXPECT_NE(sway.error().find("sway is not installed"), std::string::npos) << sway.error();
}

}  // namespace

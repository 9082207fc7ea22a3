// `vistrello-tool render --start` and `vistrello-tool thumbnail`, run as
// processes on an example scene.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gfx/image/image_decode.h"

#ifdef VISTRELLO_TOOL_PATH

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs the command-line tool as a separate process and judges it by its exit code and the picture
// files it leaves. Run hides the tool's output and returns the code, and Read loads a result as
// bytes for comparison or decoding. Each test works in its own temporary folder, made in SetUp and
// deleted in TearDown.
class ToolRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vistrello-render-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static int Run(const std::string& arguments) {
    const std::string command =
        std::string(VISTRELLO_TOOL_PATH) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A process ended by a signal has no exit code; -1 differs from the 0, 1 and 2 the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static Bytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir_;
};

const std::string kFlow = VISTRELLO_SOURCE_DIR "/assets/scenes/flow.json";

TEST_F(ToolRunTest, RenderFromAStartTimePlaysTheSceneUpToIt) {
  const std::string d = dir_.string();
  // At 8 frames a second, frame n shows n/8 s, so nine frames are numbered 0 to 8 and reach 1 s.
  ASSERT_EQ(Run("render " + kFlow + " --size 64x48 --fps 8 --frames 9 --out " + d + "/all"), 0);
  ASSERT_EQ(Run("render " + kFlow + " --size 64x48 --fps 8 --start 1 --out " + d + "/late"), 0);
  ASSERT_EQ(Run("render " + kFlow + " --size 64x48 --fps 8 --start 0.125 --out " + d + "/early"),
            0);
  const Bytes late = Read(dir_ / "late" / "frame-000000.png");
  // Read gives an empty result for a file that is absent, and two absent files would compare
  // equal.
  ASSERT_FALSE(late.empty());
  // Frame 8 of a run from 0 is at 1 s: the same frame as the first from 1 s.
  EXPECT_EQ(late, Read(dir_ / "all" / "frame-000008.png"));
  EXPECT_EQ(Read(dir_ / "early" / "frame-000000.png"), Read(dir_ / "all" / "frame-000001.png"));
  // Without this, a scene that stands still would pass both comparisons above.
  EXPECT_NE(late, Read(dir_ / "early" / "frame-000000.png"));
}

TEST_F(ToolRunTest, ThumbnailIsAPictureOfTheScene) {
  const fs::path out = dir_ / "thumb.png";
  ASSERT_EQ(Run("thumbnail " + kFlow + " " + out.string() + " --size 128"), 0);
  auto decoded = gfx::DecodeImage(Read(out));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value().frames.front().width, 128u);
  // A width of 128 gives 128 * 9 / 16 = 72 rows.
  EXPECT_EQ(decoded.value().frames.front().height, 72u);
  EXPECT_FALSE(fs::exists(dir_ / "thumb.png.part"));

  std::ofstream(dir_ / "notes.txt") << "not a scene";
  EXPECT_EQ(Run("thumbnail " + (dir_ / "notes.txt").string() + " " + (dir_ / "x.png").string()), 1);
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
  EXPECT_EQ(Run("thumbnail " + kFlow + " " + out.string() + " --size 5"), 2);
}

}  // namespace
}  // namespace vistrello

#endif

// The PNG files of the tool: gfx::WritePng, and the writer that encodes a render's frames
// on worker threads. Files are read back with libpng, which checks every chunk's CRC.
#include "tools/frame_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The RGBA pixels of a PNG file, or nothing when it is not a whole, valid one.
std::optional<gfx::Image> Decode(const fs::path& path) {
  const Bytes bytes = Read(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  gfx::Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// A picture of its own for every `seed`, with alpha other than 255.
gfx::Image Pattern(int width, int height, int seed) {
  gfx::Image image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c : {x * 7 + seed, y * 5 + seed * 3, (x ^ y) + seed * 11, x + y + seed})
        image.rgba.push_back(static_cast<std::uint8_t>(c));
  return image;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vistrello-frames-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Files with ".part" in the name under the folder.
  std::vector<std::string> Partial() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (entry.path().string().find(".part") != std::string::npos)
        found.push_back(entry.path().string());
    return found;
  }
  fs::path dir_;
};

TEST_F(FileTest, WritePngKeepsEveryPixelAndGivesTheSameBytesEachTime) {
  const gfx::Image image = Pattern(37, 21, 5);
  std::string error;
  ASSERT_TRUE(gfx::WritePng((dir_ / "a.png").string(), image, &error)) << error;
  ASSERT_TRUE(gfx::WritePng((dir_ / "b.png").string(), image, &error)) << error;
  const auto decoded = Decode(dir_ / "a.png");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 37);
  EXPECT_EQ(decoded->height, 21);
  EXPECT_EQ(decoded->rgba, image.rgba);
  EXPECT_EQ(Read(dir_ / "a.png"), Read(dir_ / "b.png"));
}

// The system's reason reaches the caller, and no half-written file is left under the name.
TEST_F(FileTest, WritePngSaysWhyAFileCannotBeWritten) {
  const gfx::Image image = Pattern(300, 200, 1);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {(dir_ / "missing" / "x.png").string(), "No such file or directory"},
      {dir_.string(), "Is a directory"},
      // Every write fails with a full disk; the encoder's output does not fit one buffer.
      {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(gfx::WritePng(c.path, image, &error)) << c.path;
    EXPECT_EQ(error, c.reason) << c.path;
  }
  EXPECT_TRUE(fs::exists("/dev/full"));  // a device named as target stays
  gfx::Image bad;
  bad.width = 4;
  bad.height = 4;
  std::string error;
  EXPECT_FALSE(gfx::WritePng((dir_ / "bad.png").string(), bad, &error));
  EXPECT_FALSE(fs::exists(dir_ / "bad.png"));
}

// Every frame under its own name, opaque, whole, and the same bytes whichever number of
// workers wrote it; never more frames held than the bound.
TEST_F(FileTest, WriterWritesEveryFrameUnderItsNameTheSameWithAnyWorkers) {
  constexpr int kFrames = 24;
  for (unsigned workers : {1u, 4u}) {
    const fs::path out = dir_ / std::to_string(workers);
    fs::create_directories(out);
    tool::FrameWriter writer(workers, /*opaque=*/true);
    EXPECT_EQ(writer.Limit(), 2u * workers);
    for (int i = 0; i < kFrames; ++i)
      ASSERT_TRUE(
          writer.Write((out / ("f" + std::to_string(i) + ".png")).string(), Pattern(64, 48, i)));
    std::string error;
    std::size_t lastSeen = 0;
    ASSERT_TRUE(writer.Finish(&error, [&](std::size_t written) {
      EXPECT_GE(written, lastSeen);
      lastSeen = written;
    })) << error;
    EXPECT_EQ(writer.Written(), static_cast<std::size_t>(kFrames));
    EXPECT_LE(writer.PeakInFlight(), writer.Limit());
    EXPECT_FALSE(writer.Write((out / "late.png").string(), Pattern(4, 4, 0)));
  }
  EXPECT_TRUE(Partial().empty());
  for (int i = 0; i < kFrames; ++i) {
    const std::string name = "f" + std::to_string(i) + ".png";
    gfx::Image expected = Pattern(64, 48, i);
    for (std::size_t p = 3; p < expected.rgba.size(); p += 4) expected.rgba[p] = 255;
    const auto decoded = Decode(dir_ / "1" / name);
    ASSERT_TRUE(decoded) << name;
    EXPECT_EQ(decoded->rgba, expected.rgba) << name;
    EXPECT_EQ(Read(dir_ / "1" / name), Read(dir_ / "4" / name)) << name;
  }
}

// A frame that cannot be written ends the render: its file and the system's reason are
// said, the frames after it are not waited for, and no partial file stays behind.
TEST_F(FileTest, WriterReportsTheFirstFrameThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::string badName;  // frame 3's file
    std::string reason;
  };
  fs::create_directories(dir_ / "taken.png" / "inside");
  const Case cases[] = {
      {"missing folder", (dir_ / "missing" / "f3.png").string(), "No such file or directory"},
      {"name taken by a folder", (dir_ / "taken.png").string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    tool::FrameWriter writer(2, /*opaque=*/false);
    bool refused = false;
    for (int i = 0; i < 40 && !refused; ++i) {
      const std::string path =
          i == 3 ? c.badName : (dir_ / ("f" + std::to_string(i) + ".png")).string();
      refused = !writer.Write(path, Pattern(640, 480, i));
    }
    std::string error;
    EXPECT_FALSE(writer.Finish(&error)) << c.what;
    EXPECT_EQ(error, "cannot write " + c.badName + ": " + c.reason) << c.what;
    EXPECT_LT(writer.Written(), 40u) << c.what;
    EXPECT_TRUE(Partial().empty()) << c.what;
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(Decode(dir_ / ("f" + std::to_string(i) + ".png"))) << c.what << " " << i;
  }
}

// As many workers as the process has hardware threads to run on, less the drawing one:
// checked in a child pinned to one thread, then to two.
TEST(FrameWriterWorkers, AllButTheDrawingThreadAndAtLeastOne) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(tool::FrameWriter::DefaultWorkers(),
            std::max(static_cast<unsigned>(CPU_COUNT(&allowed)), 2u) - 1);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  for (std::size_t count = 1; count <= cpus.size(); ++count) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      cpu_set_t pinned;
      CPU_ZERO(&pinned);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &pinned);
      if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) _exit(100);
      _exit(static_cast<int>(tool::FrameWriter::DefaultWorkers()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << count << " threads";
  }
}

}  // namespace
}  // namespace vistrello

// `vistrello-tool render --start` and `vistrello-tool thumbnail`, run as
// processes on an example scene.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
  ASSERT_EQ(Run("render " + kFlow + " --size 64x48 --fps 8 --frames 9 --out " + d + "/all"), 0);
  ASSERT_EQ(
      Run("render " + kFlow + " --size 64x48 --fps 8 --start 1 --frames 2 --out " + d + "/late"),
      0);
  ASSERT_EQ(Run("render " + kFlow + " --size 64x48 --fps 8 --start 0.125 --out " + d + "/early"),
            0);
  // Files are numbered as in a run from 0: frame 8 of that run is at 1 s.
  const Bytes late = Read(dir_ / "late" / "frame-000008.png");
  ASSERT_FALSE(late.empty());
  EXPECT_FALSE(fs::exists(dir_ / "late" / "frame-000000.png"));
  EXPECT_EQ(late, Read(dir_ / "all" / "frame-000008.png"));
  EXPECT_EQ(Read(dir_ / "late" / "frame-000009.png").size() > 0, true);
  EXPECT_EQ(Read(dir_ / "early" / "frame-000001.png"), Read(dir_ / "all" / "frame-000001.png"));
  EXPECT_NE(late, Read(dir_ / "early" / "frame-000001.png"));
  // Two starts of one scene into one folder keep apart.
  ASSERT_EQ(Run("render " + kFlow + " --size 64x48 --fps 8 --start 0.125 --out " + d + "/late"), 0);
  EXPECT_EQ(late, Read(dir_ / "late" / "frame-000008.png"));
}

// A frame that cannot be written ends the render with its file and the reason; the frames
// written before it are whole, and no partial file stays.
TEST_F(ToolRunTest, RenderSaysWhichFrameCannotBeWritten) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "frame-000002.png" / "inside");
  const fs::path err = dir_ / "err.txt";
  const std::string command = std::string(VISTRELLO_TOOL_PATH) + " render " + kFlow +
                              " --size 64x48 --fps 8 --frames 6 --out " + out.string() + " 2>" +
                              err.string() + " >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const Bytes text = Read(err);
  EXPECT_EQ(std::string(text.begin(), text.end()), "vistrello-tool render: cannot write " +
                                                       (out / "frame-000002.png").string() +
                                                       ": Is a directory\n");
  for (const char* whole : {"frame-000000.png", "frame-000001.png"}) {
    auto decoded = gfx::DecodeImage(Read(out / whole));
    EXPECT_TRUE(decoded) << whole;
  }
  for (const auto& entry : fs::directory_iterator(out))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// Up to the start the scene is played without drawing; the frame at the start is the one a
// run that draws every frame reaches, for every kind of light and layer (some advance inside
// their draws). The clock shows the wall-clock time and is left out.
class FastForwardTest : public ToolRunTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FastForwardTest, FrameAtTheStartIsTheOneDrawingAllTheWayGives) {
  const std::string scene = std::string(VISTRELLO_SOURCE_DIR "/assets/scenes/") + GetParam();
  const std::string d = dir_.string();
  ASSERT_EQ(Run("render " + scene + " --size 96x64 --fps 8 --frames 18 --out " + d + "/all"), 0);
  ASSERT_EQ(
      Run("render " + scene + " --size 96x64 --fps 8 --start 2 --frames 2 --out " + d + "/skip"),
      0);
  for (const char* frame : {"frame-000016.png", "frame-000017.png"}) {
    const Bytes drawn = Read(dir_ / "all" / frame);
    ASSERT_FALSE(drawn.empty()) << frame;
    EXPECT_EQ(Read(dir_ / "skip" / frame), drawn) << GetParam() << " " << frame;
  }
}

std::vector<std::string> ExampleScenes() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(VISTRELLO_SOURCE_DIR "/assets/scenes"))
    if (entry.path().extension() == ".json" && entry.path().filename() != "clock.json")
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(ExampleScenes, FastForwardTest, ::testing::ValuesIn(ExampleScenes()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string name = fs::path(param.param).stem().string();
                           for (char& c : name)
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           return name;
                         });

// On a terminal the long commands keep a progress line; in a pipe they say nothing of it.
TEST_F(ToolRunTest, ProgressLineOnATerminalOnly) {
  const std::string arguments[] = {std::string(VISTRELLO_TOOL_PATH),
                                   "render",
                                   kFlow,
                                   "--size",
                                   "64x48",
                                   "--fps",
                                   "8",
                                   "--start",
                                   "1",
                                   "--frames",
                                   "3",
                                   "--out",
                                   (dir_ / "tty").string()};
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the child is gone (EIO) or closed its end
    }
  }
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("render: playing up to 1 s, "), std::string::npos) << seen;
  EXPECT_NE(seen.find("/8 frames"), std::string::npos) << seen;
  EXPECT_NE(seen.find("render: writing, 3/3 frames"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" fps, "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" left"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r"), std::string::npos) << seen;

  // Not a terminal: stderr stays empty, stdout says what was written.
  const fs::path err = dir_ / "err.txt";
  const std::string command = std::string(VISTRELLO_TOOL_PATH) + " render " + kFlow +
                              " --size 64x48 --fps 8 --start 1 --frames 3 --out " +
                              (dir_ / "pipe").string() + " 2>" + err.string() + " | cat >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(Read(err).empty()) << std::string(Read(err).begin(), Read(err).end());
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

// A scene nested 30 000 levels deep (past what the stack of a sanitized build
// takes; a million levels crash any build) is refused with a message by every
// command that reads scene JSON, not a crash.
TEST_F(ToolRunTest, DeeplyNestedJsonIsRefusedClearly) {
  const fs::path deep = dir_ / "deep.json";
  const fs::path err = dir_ / "err.txt";
  for (const std::size_t depth : {std::size_t{30000}, std::size_t{1000000}}) {
    std::ofstream(deep) << std::string(depth, '[') << std::string(depth, ']');
    for (const std::string& arguments :
         {"build " + deep.string() + " -o " + (dir_ / "deep.dds").string(),
          "thumbnail " + deep.string() + " " + (dir_ / "deep.png").string(),
          "render " + deep.string() + " --frames 1 --out " + (dir_ / "frames").string(),
          "inspect " + deep.string()}) {
      SCOPED_TRACE(std::to_string(depth) + " levels: " + arguments);
      const std::string command =
          std::string(VISTRELLO_TOOL_PATH) + " " + arguments + " >/dev/null 2>" + err.string();
      const int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1);
      const Bytes message = Read(err);
      EXPECT_NE(std::string(message.begin(), message.end())
                    .find(deep.string() + ": not valid JSON: nested more than 256 levels deep"),
                std::string::npos)
          << std::string(message.begin(), message.end());
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "deep.dds"));
  EXPECT_FALSE(fs::exists(dir_ / "deep.png"));
}

}  // namespace
}  // namespace vistrello

#endif

// `vistrello-tool extract`, run as a process on PE files written here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scene/scene_document.h"
#include "tests/resources/pe_builder.h"

#ifdef VISTRELLO_TOOL_PATH

namespace vistrello {
namespace {

namespace fs = std::filesystem;

// The bytes of prefix followed by extra filler bytes of 0x11, so "BM" with the default gives 10
// bytes. An extra of 0 keeps a text resource exactly as written. A plain literal converts to
// string_view only up to its first NUL, so a prefix holding zeros needs an explicit length, as the
// RIFF one does.
std::vector<std::uint8_t> Prefixed(std::string_view prefix, std::size_t extra = 8) {
  std::vector<std::uint8_t> bytes(prefix.begin(), prefix.end());
  bytes.resize(bytes.size() + extra, 0x11);
  return bytes;
}

struct ToolRun {
  // Stays -1 when the process can't be started and is set to -1 when it ends by a signal, so such
  // a run matches neither 0 nor 1.
  int exitCode = -1;
  std::string output;
};

ToolRun RunTool(const std::string& arguments) {
  ToolRun run;
  // The shell splits arguments at spaces, which lets one string carry two paths. Standard error
  // joins the output, so error messages can be searched too.
  const std::string command = std::string(VISTRELLO_TOOL_PATH) + " extract " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  // A line longer than 255 characters arrives in pieces that are joined again. Reading to the end
  // before pclose keeps the tool from blocking on a full pipe.
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ExtractCommand : public testing::Test {
 protected:
  ExtractCommand() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string that outlives
    // the call.
    std::string pattern = (fs::temp_directory_path() / "vistrello-extract-XXXXXX").string();
    temp = mkdtemp(pattern.data());
  }
  ~ExtractCommand() override {
    // The error_code overload reports a failed removal without throwing, which would end the
    // process from a destructor.
    std::error_code error;
    fs::remove_all(temp, error);
  }
  fs::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = temp / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the tool opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path temp;
};

TEST_F(ExtractCommand, WritesDdsAndRcDataResourcesNamedByKind) {
  SceneDocument document;
  document.header = kDocumentHeader;
  const std::vector<test::PeResourceSpec> specs = {
      {u"DDS", 1, 0, Prefixed("BM")},
      {u"DDS", 2, 0, Prefixed("\x89PNG\r\n\x1a\n")},
      {u"DDS", 3, 0, Prefixed("\xFF\xD8\xFF\xE0")},
      {u"DDS", 4, 0, Prefixed("GIF89a")},
      {u"DDS", 5, 0, Prefixed("DDS |")},
      {u"DDS", 6, 0, Prefixed("xof 0302txt 0032")},
      {u"DDS", 7, 0, Prefixed(std::string_view("RIFF\0\0\0\0WAVEfmt ", 16))},
      {u"DDS", 8, 0, Prefixed("ID3\x03")},
      {u"dds", 9, 0, Prefixed("\xFF\xFB\x90")},
      // A saver's scene document: its first bytes, 0xFF 0xFE, would pass for MPEG audio.
      {u"DDS", 107, 0, WriteSceneDocument(document)},
      {kRtRcData, 88, 0, Prefixed(std::string_view("\x01\x09\xFF\xFE", 4))},
      {kRtRcData, 90, 0, Prefixed("parameter float time;\ntechnique Main {\n}\n", 0)},
      {kRtRcData, 91, 0, Prefixed("plain", 0)},
      {24, 1, 0, Prefixed("<assembly/>")},  // another type: not extracted
  };
  const fs::path library = Write("lib.dll", test::BuildPe(specs).bytes);
  // The test doesn't create "out"; the listing below throws unless the run has made it.
  const ToolRun run = RunTool(library.string() + " " + (temp / "out").string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> expected = {
      "DDS_1.bmp",     "DDS_2.png",    "DDS_3.jpg",    "DDS_4.gif", "DDS_5.dds",
      "DDS_6.x",       "DDS_7.wav",    "DDS_8.mp3",    "DDS_9.mp3", "DDS_107.vistrello",
      "RCDATA_88.fxo", "RCDATA_90.fx", "RCDATA_91.bin"};
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(temp / "out")) {
    (void)entry;
    ++files;
  }
  // 14 specs give 13 names. The count catches a surplus file, such as one for type 24, which the
  // checks by name would miss.
  EXPECT_EQ(files, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(fs::exists(temp / "out" / expected[i])) << expected[i] << "\n" << run.output;
    EXPECT_NE(run.output.find(expected[i]), std::string::npos) << expected[i];
  }
  EXPECT_EQ(fs::file_size(temp / "out" / "DDS_1.bmp"), specs[0].data.size());
}

TEST_F(ExtractCommand, FailsClearly) {
  const fs::path notPe = Write("notes.txt", Prefixed("hello"));
  const fs::path noDds = Write("icons.dll", test::BuildPe({{3, 1, 0, {1}}}).bytes);
  // Cutting three bytes off the end must be reported against RCDATA 88, whose 7 bytes and language
  // 0x409 (1033) appear in the expected message.
  const fs::path truncated = Write("cut.dll", [] {
    std::vector<std::uint8_t> bytes = test::BuildPe(test::SampleResources()).bytes;
    bytes.resize(bytes.size() - 3);
    return bytes;
  }());
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {notPe.string() + " " + temp.string(), "not a PE file"},
      {noDds.string() + " " + temp.string(), "holds no \"DDS\" or RCDATA resources"},
      {truncated.string() + " " + temp.string(), "PE resource 10/88 (language 1033): 7 bytes"},
      {(temp / "missing.dll").string() + " " + temp.string(), "missing.dll"},
      {notPe.string(), "usage:"},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool(c.arguments);
    // Exactly 1 is required, so a crash, reported as -1, doesn't pass as a clean refusal.
    EXPECT_EQ(run.exitCode, 1) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace vistrello

#endif  // VISTRELLO_TOOL_PATH

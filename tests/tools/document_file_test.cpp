// Scene savers from Windows (.scr files) played directly: their document is
// resource 107 of type "DDS"; library pictures the document does not carry
// come from a "common_res.dll" beside the file, else from the file's own
// resources, before the built-in library.
#include "host/document_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document/json_archive.h"
#include "host/player_runtime.h"
#include "platform/gfx/image/image_decode.h"
#include "tests/resources/pe_builder.h"
#include "tests/support/test_bmp.h"
#include "tools/scene_build.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using json = nlohmann::ordered_json;

// Tests reading a scene document out of a Windows executable and rendering it. The free functions
// build the inputs in memory: Solid makes a one-colour BMP, Document a scene that refers to
// picture 19, and Saver an executable image holding both. Write puts the bytes in the fixture's
// temporary folder, and the path then goes to ReadDocumentFile or to the command-line tool. SetUp
// has to run first, since it starts the player runtime and creates that folder. The rendering test
// is compiled when VISTRELLO_TOOL_PATH is defined.
class DocumentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitialisePlayerRuntime();
    // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "vistrello-scr-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // The error_code overload reports trouble without throwing, so a failed clean-up does not fail
    // the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    // Names may carry a folder, as "alone/saver.scr" does, and ofstream does not create folders
    // itself.
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before
    // the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Gives the message of a DocumentFileError, or "(read)" on success, which matches none of the
  // expected texts. Any other exception escapes and fails the test.
  std::string ErrorOf(const fs::path& path) {
    try {
      ReadDocumentFile(path);
    } catch (const DocumentFileError& error) {
      return error.what();
    }
    return "(read)";
  }

  fs::path dir_;
};

Bytes Solid(std::uint32_t rgb) {
  return testing::MakeBmp(8, 8, [rgb](int, int) { return rgb; });
}

// One slide whose picture is resource 19 of "common_res.dll"; `copy`, when
// given, is the document's own copy of it.
Bytes Document(const Bytes* copy) {
  json scene = json::parse(R"({"root": {"slides": [{"class": "DS_SlideContainer",
      "light": {"image": {"name": "common_res.dll", "stamp": 19}}}]}})");
  if (copy != nullptr) {
    // Name and stamp repeat those of the light's image, so the entry is the one the light refers
    // to.
    scene["resources"]["imageTable"] =
        json::array({{{"name", "common_res.dll"},
                      {"stamp", 19},
                      {"records", json::array({{{"number", 19},
                                                {"library", "common_res.dll"},
                                                {"sourcePath", ""},
                                                {"data", Base64Encode(*copy)}}})}}});
  }
  return BuildSceneDocument(scene, ".", "scene.json");
}

Bytes Saver(const Bytes& document, const Bytes& picture19) {
  return test::BuildPe({{u"DDS", 107, 0x409, document}, {u"DDS", 19, 0x409, picture19}}).bytes;
}

TEST_F(DocumentFileTest, TheDocumentOfAnExecutableIsItsResource107) {
  const Bytes document = Document(nullptr);
  const DocumentFile file = ReadDocumentFile(Write("saver.scr", Saver(document, Solid(0xFF0000))));
  EXPECT_EQ(file.document, document);
  ASSERT_NE(file.executable, nullptr);
  // A document is one whatever its name: its own extension, .dds as documents were named
  // before, or none.
  for (const char* name : {"scene.vistrello", "scene.dds", "scene"}) {
    const DocumentFile plain = ReadDocumentFile(Write(name, document));
    EXPECT_EQ(plain.document, document) << name;
    EXPECT_EQ(plain.executable, nullptr) << name;
  }
}

TEST_F(DocumentFileTest, ExecutablesWithoutADocumentAreNamed) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"other.scr", test::BuildPe({{u"DDS", 5, 0x409, Solid(0)}}).bytes,
       "other.scr: a Windows executable without a scene document (no resource 107 of type "
       "\"DDS\"): not a scene saver"},
      {"damaged.scr", Bytes{'M', 'Z', 1, 2, 3}, "damaged.scr: a damaged Windows executable: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = ErrorOf(Write(c.name, c.bytes));
    // rfind with position 0 is a starts-with test. The expected text of the damaged file ends in
    // ": ", which leaves the detail after it open.
    EXPECT_EQ(message.rfind((dir_ / c.message).string(), 0), 0u) << message;
  }
  EXPECT_NE(ErrorOf(dir_ / "absent.scr").find("absent.scr: cannot read: "), std::string::npos);
}

#ifdef VISTRELLO_TOOL_PATH
// The colour in the middle of the one frame `vistrello-tool render` draws of
// `file`.
std::uint32_t RenderedColour(const fs::path& file, const fs::path& out) {
  const std::string command = std::string(VISTRELLO_TOOL_PATH) + " render " + file.string() +
                              " --size 32x24 --out " + out.string() + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two checks. 0xDEAD
  // and 0xBAD are neither of the pure colours the test expects.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0xDEAD;
  std::ifstream in(out / "frame-000000.png", std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = gfx::DecodeImage(png);
  if (!decoded) return 0xBAD;
  const gfx::ImageFrame& frame = decoded.value().frames.front();
  // Offset of the middle pixel at four bytes each: for 32x24 it is (12 * 32 + 16) * 4 = 1600.
  const std::size_t i = (std::size_t{frame.height} / 2 * frame.width + frame.width / 2) * 4;
  // B, G, R, A in memory.
  return (std::uint32_t{frame.pixels[i + 2]} << 16) | (std::uint32_t{frame.pixels[i + 1]} << 8) |
         frame.pixels[i];
}

TEST_F(DocumentFileTest, ASaverPlaysAsItsDocumentWithTheLibraryPicturesCopiedIn) {
  const Bytes red = Solid(0xFF0000);
  const Bytes green = Solid(0x00FF00);
  // The saver's own picture 19 stands in for the library's.
  const fs::path saver = Write("alone/saver.scr", Saver(Document(nullptr), red));
  const fs::path redDocument = Write("red.vistrello", Document(&red));
  const std::uint32_t fromSaver = RenderedColour(saver, dir_ / "a");
  EXPECT_EQ(fromSaver, RenderedColour(redDocument, dir_ / "b"));
  EXPECT_EQ(fromSaver, 0xFF0000u);
  // A "common_res.dll" beside the saver comes first.
  const fs::path withLibrary = Write("library/saver.scr", Saver(Document(nullptr), red));
  Write("library/common_res.dll", test::BuildPe({{u"DDS", 19, 0x409, green}}).bytes);
  const fs::path greenDocument = Write("green.vistrello", Document(&green));
  EXPECT_EQ(RenderedColour(withLibrary, dir_ / "c"), 0x00FF00u);
  EXPECT_EQ(RenderedColour(greenDocument, dir_ / "d"), 0x00FF00u);
  // Without either, the built-in library's picture 19 (not red).
  const fs::path bare = Write("bare.vistrello", Document(nullptr));
  EXPECT_NE(RenderedColour(bare, dir_ / "e"), 0xFF0000u);
}
#endif

}  // namespace
}  // namespace vistrello

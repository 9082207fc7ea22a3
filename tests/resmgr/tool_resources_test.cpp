// `vistrello-tool inspect` (resource-section listing) and `extract DOC DIR`
// (every stored resource of a scene document), run as processes on a
// document written by our writer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../gfx_image/test_pictures.h"
#include "document/guid.h"
#include "document/json_archive.h"
#include "host/player_runtime.h"
#include "platform/gfx/image/image_decode.h"
#include "resources/links.h"
#include "resources/pe_writer.h"
#include "resources/resource_kind.h"
#include "scene/scene_document.h"

#ifdef VISTRELLO_TOOL_PATH

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The exit code stays -1 when the tool could not be started or did not end by itself, so it cannot
// be taken for success.
struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// The command goes through a shell without quoting, so paths in the arguments must contain no
// spaces or other characters the shell treats specially. Error output is joined to normal output,
// so a failed check can print both.
ToolRun RunTool(const std::string& arguments) {
  ToolRun run;
  const std::string command = std::string(VISTRELLO_TOOL_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  // A line longer than the buffer arrives in several pieces. Appending them restores it.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  // pclose waits for the tool and returns a wait status, not the exit code, so the code must be
  // taken out of it. A tool ended by a signal gives -1.
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A file that cannot be opened gives empty bytes, so a missing output file shows up as a mismatch
// with the expected data.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a temporary folder of its own and removes it with all its content afterwards.
class ToolResources : public testing::Test {
 protected:
  ToolResources() {
    std::string pattern = (fs::temp_directory_path() / "vistrello-resmgr-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern has to be a string that can be
    // written to.
    temp = mkdtemp(pattern.data());
  }
  ~ToolResources() override {
    std::error_code error;
    // The form with an error code does not throw on a failed removal, which matters inside a
    // destructor.
    fs::remove_all(temp, error);
  }
  fs::path temp;
};

TEST_F(ToolResources, InspectListsAndExtractWritesEveryStoredResource) {
  const gfx::testpics::Argb pixels(4, 0xFF00FF00u);
  // The same four pixels are stored in three formats, so the kind that inspect reports must come
  // from the bytes.
  const Bytes bmp = gfx::testpics::Bmp24(2, 2, pixels);
  const Bytes png = gfx::testpics::Png(2, 2, pixels);
  const Bytes jpeg = gfx::testpics::Jpeg(2, 2, pixels, 90);
  const std::string fx = "technique Main { pass { fragment { void main() {} } } }";
  const Bytes effect(fx.begin(), fx.end());
  const Bytes compiled = {0x01, 0x09, 0xFF, 0xFE, 0, 0};

  SceneDocument document;
  document.header = kDocumentHeader;
  ResourceRecord photo;
  // A Windows path with backslashes; extract must split it on any platform to find the base name
  // sea.
  photo.sourcePath = u"C:\\Pictures\\sea.jpg";
  photo.data = jpeg;
  document.resources.imageTable[{photo.sourcePath, 1700000000}] = {photo};
  ResourceRecord border(6, kCommonLibraryName);
  border.data = bmp;
  document.resources.imageTable[{kCommonLibraryName, 6}] = {border};
  ResourceRecord bubble(19, kCommonLibraryName);
  bubble.data = png;
  document.resources.imageTable[{kCommonLibraryName, 19}] = {bubble};
  ResourceRecord fx88(88, kCommonLibraryName);
  fx88.data = compiled;
  document.resources.genericTable[{kCommonLibraryName, 88}] = {fx88};
  ResourceRecord own;
  own.sourcePath = u"/fx/own.fx";
  own.data = effect;
  // Two records under one key, to check that inspect adds up their sizes and extract writes both.
  document.resources.genericTable[{own.sourcePath, 5}] = {own, own};
  const fs::path path = temp / "scene.vistrello";
  const Bytes bytes = WriteSceneDocument(document);
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the tool opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  const ToolRun inspect = RunTool("inspect " + path.string());
  ASSERT_EQ(inspect.exitCode, 0) << inspect.output;
  // Each piece is looked for anywhere in the output, so the layout between the pieces may change
  // but their wording may not. The two equal effect records are listed as one entry with twice the
  // bytes.
  for (const std::string& expected : std::vector<std::string>{
           "image table: 3 entries",
           "\"common_res.dll\" 6: 1 record, " + std::to_string(bmp.size()) + " bytes, BMP",
           "\"common_res.dll\" 19: 1 record", "PNG", "JPEG", "generic table: 2 entries",
           "D3D9 effect",
           "\"/fx/own.fx\" 5: 2 records, " + std::to_string(2 * effect.size()) + " bytes, effect",
           "canvas table: 0 entries"}) {
    EXPECT_NE(inspect.output.find(expected), std::string::npos) << expected << "\n"
                                                                << inspect.output;
  }

  // The folder does not exist yet, so extract has to create it.
  const fs::path out = temp / "out";
  const ToolRun extract = RunTool("extract " + path.string() + " " + out.string());
  ASSERT_EQ(extract.exitCode, 0) << extract.output;
  // A name is made of the table, the name from the key and the stamp or number, with punctuation
  // turned into underscores. Several records under one key also get a counter, such as _1 and _2.
  // The ending follows the content: the compiled effect under 88 becomes .fxo.
  const struct {
    const char* file;
    const Bytes& data;
  } files[] = {
      {"image_sea_jpg_1700000000.jpg", jpeg}, {"image_common_res_dll_6.bmp", bmp},
      {"image_common_res_dll_19.png", png},   {"generic_common_res_dll_88.fxo", compiled},
      {"generic_own_fx_5_1.fx", effect},      {"generic_own_fx_5_2.fx", effect},
  };
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    (void)entry;
    ++count;
  }
  // Counting the files as well catches output that the list does not name.
  EXPECT_EQ(count, std::size(files)) << extract.output;
  for (const auto& f : files) {
    EXPECT_EQ(ReadAll(out / f.file), f.data) << f.file << "\n" << extract.output;
  }
}

// The leaves scene with its layer's mesh and texture records as the authoring tool writes
// library resources it did not copy: "common_res.dll", a number, no bytes.
void WriteLibraryMeshScene(const fs::path& path) {
  std::ifstream in(VISTRELLO_SOURCE_DIR "/assets/scenes/leaves.json");
  nlohmann::ordered_json scene = nlohmann::ordered_json::parse(in);
  nlohmann::ordered_json& layer = scene["root"]["slides"][0]["layers"][0];
  // This ends the helper and not the calling test, and it requires the helper to return void. It
  // guards the edits below, which make sense for this layer class alone.
  ASSERT_EQ(layer["class"], "DS_3D_in_2D_array_Constructor");
  // Empty data with a number and a library name is how a record says that the resource must be
  // fetched from the library.
  layer["meshRecord"] = {
      {"number", 69}, {"library", "common_res.dll"}, {"sourcePath", ""}, {"data", ""}};
  layer["textureRecord"] = {
      {"number", 19}, {"library", "common_res.dll"}, {"sourcePath", ""}, {"data", ""}};
  std::ofstream(path) << scene.dump(1);
}

TEST_F(ToolResources, InspectSaysALibraryOnlyMeshIsBuiltFromTheLibrary) {
  WriteLibraryMeshScene(temp / "scene.json");
  // No library of the user's may answer.
  setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
  // The document gets a folder of its own, so a library file can later be placed right beside it.
  fs::create_directories(temp / "doc");
  const ToolRun build = RunTool("build " + (temp / "scene.json").string() + " -o " +
                                (temp / "doc" / "scene.vistrello").string());
  ASSERT_EQ(build.exitCode, 0) << build.output;

  // No library file: the built-in library stands in for it.
  const ToolRun plain = RunTool("inspect " + (temp / "doc" / "scene.vistrello").string());
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  // Each message checked below starts with this text, which ties it to the one layer that was
  // changed.
  const std::string layerLine = "slide 0 layer 0 \"Leaves\": meshRecord: ";
  EXPECT_NE(plain.output.find("layer meshes:\n"), std::string::npos) << plain.output;
  EXPECT_NE(
      plain.output.find(layerLine + "built from the library \"common_res.dll\" resource 69 (no "
                                    "library file found: the built-in library); "),
      std::string::npos)
      << plain.output;

  // A library file beside the document comes first.
  const std::string tetrahedron =
      "xof 0303txt 0032\nMesh Tetrahedron {\n 4;\n 0;0;0;, 1;0;0;, 0;1;0;, 0;0;1;;\n"
      " 4;\n 3;0,1,2;, 3;0,3,1;, 3;0,2,3;, 3;1,3,2;;\n}\n";
  // The mesh goes in under the DDS type with the number the layer asks for, 69. A tetrahedron is
  // used because its 4 vertices and 4 faces tell it from the built-in mesh.
  const BuiltPe library =
      BuildPe({{u"DDS", 69, 0x409, Bytes(tetrahedron.begin(), tetrahedron.end())}});
  // The document is not built again. The library is looked up when inspect runs, so placing the
  // file is enough to change the answer.
  std::ofstream(temp / "doc" / "common_res.dll", std::ios::binary)
      .write(reinterpret_cast<const char*>(library.bytes.data()),
             static_cast<std::streamsize>(library.bytes.size()));
  const ToolRun beside = RunTool("inspect " + (temp / "doc" / "scene.vistrello").string());
  ASSERT_EQ(beside.exitCode, 0) << beside.output;
  EXPECT_NE(
      beside.output.find(layerLine +
                         "built from the library \"common_res.dll\" resource "
                         "69 (library file " +
                         (temp / "doc" / "common_res.dll").string() + "); 4 vertices, 4 faces"),
      std::string::npos)
      << beside.output;

  // A number neither has: why nothing is drawn.
  fs::remove(temp / "doc" / "common_res.dll");
  std::ifstream in(temp / "scene.json");
  nlohmann::ordered_json scene = nlohmann::ordered_json::parse(in);
  scene["root"]["slides"][0]["layers"][0]["meshRecord"]["number"] = 4343;
  std::ofstream(temp / "missing.json") << scene.dump(1);
  // inspect takes the JSON scene directly here, with no build step before it.
  const ToolRun missing = RunTool("inspect " + (temp / "missing.json").string());
  ASSERT_EQ(missing.exitCode, 0) << missing.output;
  EXPECT_NE(missing.output.find(layerLine + "none (the document carries no copy; no library "
                                            "file \"common_res.dll\" is found and the built-in "
                                            "library has no resource 4343); it is not drawn"),
            std::string::npos)
      << missing.output;
}

// The resources layers and the slide show carry in their own records are
// written too, by the base name of their stored path; hostile paths stay in
// the output folder and names that collide are made unique.
TEST_F(ToolResources, ExtractWritesWhatLayersCarryUnderSafeNames) {
  // Comes before DocumentFromJson, which has to turn class names such as DS_MP3_Constructor into
  // objects.
  InitialisePlayerRuntime();
  // The three sounds differ in their tenth byte alone, so each output file can be matched to its
  // source by content.
  const Bytes mp3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 1, 0xFF, 0xFB};
  const Bytes music1 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 0xFF, 0xFB};
  const Bytes music2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 3, 0xFF, 0xFB};
  const std::string x = "xof 0302txt 0032\nMesh {}\n";
  const Bytes mesh(x.begin(), x.end());
  const Bytes png = gfx::testpics::Png(2, 2, gfx::testpics::Argb(4, 0xFF0000FFu));
  // Builds a record in its JSON form, where the bytes are stored as Base64 text.
  auto stored = [](const Bytes& data, const std::string& sourcePath) {
    return nlohmann::ordered_json{{"sourcePath", sourcePath}, {"data", Base64Encode(data)}};
  };
  // Covers the naming cases. The texture has no path, so its place in the scene names it. The mesh
  // name loses its folders, leading dot and control character. The sound's name has no ending, so
  // its bytes supply one. The two x.mp3 files collide, and the second becomes x-2.mp3.
  nlohmann::ordered_json scene = {
      {"root",
       {{"class", "DS_SlideShow_Light"},
        {"version", 1},
        {"slides",
         {{{"class", "DS_SlideContainer"},
           {"version", 4},
           {"layers",
            {{{"class", "DS_3D_in_2D_array_Constructor"},
              {"version", 1},
              {"textureRecord", stored(png, "")},
              {"meshRecord", stored(mesh, "..\\..\\.hidden\x01leaf")}}}},
           {"soundLayers",
            {{{"class", "DS_MP3_Constructor"},
              {"version", 1},
              {"sound", stored(mp3, "..\\..\\etc\\passwd")}}}}}}},
        {"musicFiles",
         {{{"class", "DS_AudioFile"},
           {"version", 1},
           {"fileName", "x.mp3"},
           {"content", stored(music1, "/abs/x.mp3")}},
          {{"class", "DS_AudioFile"},
           {"version", 1},
           {"fileName", "x.mp3"},
           {"content", stored(music2, "C:\\Music\\x.mp3")}}}}}}};
  const fs::path path = temp / "carried.dds";
  const Bytes bytes = WriteSceneDocument(DocumentFromJson(scene));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  // Two levels deep on purpose: a path that climbs two folders from here would end up in temp,
  // where the checks below would see it.
  const fs::path out = temp / "deep" / "out";
  const ToolRun extract = RunTool("extract " + path.string() + " " + out.string());
  ASSERT_EQ(extract.exitCode, 0) << extract.output;
  const struct {
    const char* file;
    const Bytes& data;
  } files[] = {
      {"slides_0_layers_0_textureRecord.png", png},
      {"hiddenleaf.x", mesh},
      {"passwd.mp3", mp3},
      {"x.mp3", music1},
      {"x-2.mp3", music2},
  };
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, std::size(files)) << extract.output;
  for (const auto& f : files) {
    EXPECT_EQ(ReadAll(out / f.file), f.data) << f.file << "\n" << extract.output;
  }
  // Nothing beside or above the output folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / "deep"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(temp / "etc"));
  // The listing still shows the full stored path, although the file itself was written under the
  // base name alone.
  EXPECT_NE(
      extract.output.find("root.slides[0].soundLayers[0].sound (from \"..\\..\\etc\\passwd\")"),
      std::string::npos)
      << extract.output;
}

// inspect decodes every stored picture without a device and says whether the
// player can show it, with the decoder's reason when not; an empty mesh
// record says no mesh can be built from it.
TEST_F(ToolResources, InspectSaysWhetherEachPictureAndMeshCanBeUsed) {
  InitialisePlayerRuntime();
  const gfx::testpics::Argb pixels(12, 0xFF336699u);
  const Bytes png = gfx::testpics::Png(4, 3, pixels);
  const Bytes bmp = gfx::testpics::Bmp24(4, 3, pixels);
  const Bytes gif = gfx::testpics::Gif(
      2, 1, {{0, 0, 2, 1, {0, 1}, true, 0, 10}, {0, 0, 2, 1, {2, 3}, true, 0, 10}});
  // The PNG signature and header chunk take 33 bytes, so this copy still looks like a PNG but ends
  // within the next chunk, before the picture is complete.
  Bytes cutPng(png.begin(), png.begin() + 40);
  Bytes badBmp = bmp;
  badBmp[28] = 7;  // bits per pixel
  const std::string plainText = "plain words, no picture";
  const Bytes plain(plainText.begin(), plainText.end());
  // Usable pictures carry the exact note that inspect prints. For the others the note is empty and
  // the reason is worked out later.
  const struct {
    const char16_t* name;
    const Bytes& data;
    bool usable;
    std::string note;  // for usable pictures; the decoder's reason otherwise
  } pictures[] = {
      {u"good.png", png, true, "(picture: 4 x 3 PNG)"},
      {u"good.bmp", bmp, true, "(picture: 4 x 3 BMP)"},
      {u"moving.gif", gif, true, "(picture: 2 x 1 GIF, 2 frames)"},
      {u"cut.png", cutPng, false, ""},
      {u"bad.bmp", badBmp, false, ""},
      {u"notes.txt", plain, false, ""},
  };
  // The layer is given no mesh record, so it keeps an empty one, which the last check expects to
  // see reported.
  SceneDocument document = DocumentFromJson(nlohmann::ordered_json::parse(R"({"root": {
      "class": "DS_SlideShow_Light", "version": 1, "slides": [{"class": "DS_SlideContainer",
      "version": 4, "layers": [{"class": "DS_3D_in_2D_array_Constructor", "version": 1,
      "name": "no leaves"}]}]}})"));
  std::int32_t stamp = 1;
  for (const auto& p : pictures) {
    ResourceRecord record;
    record.sourcePath = p.name;
    record.data = p.data;
    // The stamp goes up with each picture, so the keys run from 1 to 6.
    document.resources.imageTable[{p.name, stamp++}] = {record};
  }
  const Guid canvasId{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The canvas gets the cut PNG as well, to show that canvas pictures are checked in the same way
  // as those in the image table.
  document.resources.canvasTable[canvasId] = CanvasSource{u"Lake", true, BlobRecord{cutPng, u""}};
  const fs::path path = temp / "pictures.dds";
  const Bytes bytes = WriteSceneDocument(document);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  const ToolRun inspect = RunTool("inspect " + path.string());
  ASSERT_EQ(inspect.exitCode, 0) << inspect.output;
  // The tool runs without a graphics device, so a decoding path that asks for one would leave this
  // text in the output.
  EXPECT_EQ(inspect.output.find("no current device"), std::string::npos) << inspect.output;
  for (const auto& p : pictures) {
    std::string expected = p.note;
    if (!p.usable) {
      // The expected reason comes from the same decoder, so its wording can change without
      // changing this test. It must be a failure before error() is read, hence the ASSERT.
      const auto decoded = gfx::DecodeImage(p.data);
      ASSERT_FALSE(decoded) << ToUtf8(p.name);
      expected = "(picture not usable, it gives no texture: " + decoded.error() + ")";
    }
    const std::string line = "source \"" + ToUtf8(p.name) + "\" " + expected + "\n";
    EXPECT_NE(inspect.output.find(line), std::string::npos) << line << inspect.output;
  }
  EXPECT_NE(inspect.output.find("\"Lake\": 40 bytes, PNG (picture not usable, it gives no "
                                "texture: " +
                                gfx::DecodeImage(cutPng).error() + ")"),
            std::string::npos)
      << inspect.output;
  EXPECT_NE(inspect.output.find("meshRecord: 0 bytes, number 0, library \"\", sourcePath \"\" "
                                "(empty: no mesh can be built from it, its layer draws nothing)"),
            std::string::npos)
      << inspect.output;
}

// Checks the kind that the leading bytes alone decide, including inputs too short to tell. RIFF
// without the WAVE mark at offset 8 stays unknown.
TEST(ResourceKindTest, DetectsByLeadingBytes) {
  const struct {
    // A case with zero bytes inside must give its length, as the WAV case does with 12. Otherwise
    // the string would end at the first zero.
    std::string bytes;
    ResourceKind kind;
  } cases[] = {
      {"", ResourceKind::Empty},
      {"BM....", ResourceKind::Bmp},
      {"\x89PNG\r\n\x1a\n", ResourceKind::Png},
      {"\xFF\xD8\xFF\xE0", ResourceKind::Jpeg},
      {"GIF89a", ResourceKind::Gif},
      {"DDS |", ResourceKind::Dds},
      {"xof 0303txt 0032", ResourceKind::X},
      {std::string("RIFF\x04\x00\x00\x00WAVE", 12), ResourceKind::Wav},
      {"RIFF", ResourceKind::Unknown},
      {"ID3\x03", ResourceKind::Mp3},
      {"\xFF\xFB\x90", ResourceKind::Mp3},
      {std::string("\x01\x09\xFF\xFE", 4), ResourceKind::D3D9Effect},
      {"// fx\ntechnique Main {}", ResourceKind::Effect},
      {"plain words", ResourceKind::Unknown},
  };
  for (const auto& c : cases) {
    // The bytes are copied without a closing zero, so an empty string really gives an empty input.
    const Bytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(DetectResourceKind(bytes), c.kind) << c.bytes;
  }
  // A scene document begins with 0xFF 0xFE, which would pass for MPEG audio.
  SceneDocument document;
  // The header is set as in a real document, since detection looks at it along with what follows.
  document.header = kDocumentHeader;
  const Bytes written = WriteSceneDocument(document);
  ASSERT_EQ(written[0], 0xFF);
  // The check for a scene document must win over the one for MPEG audio. The first 26 bytes on
  // their own are taken for Mp3 below, so the order of the two checks decides the result here.
  EXPECT_EQ(DetectResourceKind(written), ResourceKind::SceneDocument);
  EXPECT_EQ(ResourceKindExtension(ResourceKind::SceneDocument), "vistrello");
  // Its header string alone is not enough.
  EXPECT_EQ(DetectResourceKind(Bytes(written.begin(), written.begin() + 26)), ResourceKind::Mp3);
}

}  // namespace
}  // namespace vistrello

#endif  // VISTRELLO_TOOL_PATH

// Building scene documents from JSON: packing files, the round trip through
// inspect --json, the compiled-in document, and the messages for mistakes.
#include "tools/scene_build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "lights/light_base.h"
#include "res/module_resources.h"
#include "scene/scene_document.h"
#include "scene/slide.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Fixture that gives each test a scratch folder holding pictures/sea.bmp, the one file Scene()
// packs. Tests take the tree from Scene(), alter it, and either write it to scene.json in dir_ or
// hand it to the builder with dir_ as the base folder; both ways the relative path
// "pictures/sea.bmp" is found.
class SceneBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitialisePlayerRuntime();
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("vistrello_scene_build_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of the same name, so it is emptied
    // first. create_directories then makes dir_ itself along with the pictures folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "pictures");
    Write(dir_ / "pictures" / "sea.bmp", picture_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // builder opens the file.
  static void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  // One slide, a plain light on a picture the scene packs from a file, and a
  // music file packed the same way.
  static json Scene() {
    // The light's image link and the imageTable entry must agree in both name and stamp
    // (1700000000), or the link no longer resolves and the warning test fails in its first case.
    // The border image needs no entry because it names a library. Each call parses a fresh tree,
    // so an edit never reaches another case.
    return json::parse(R"({
      "header": "QLX v 4.0.0",
      "root": {"class": "DS_SlideShow_Light", "version": 1,
        "slides": [{"class": "DS_SlideContainer", "version": 4, "fadeInTime": 1,
          "fadeOutTime": 2, "showTime": 5, "spare": 0, "slideName": "Sea", "loopTime": 1000,
          "light": {"class": "DS_2D_Light", "version": 3,
            "image": {"name": "pictures/sea.bmp", "stamp": 1700000000},
            "camera": {"class": "DSM_Camera", "version": 2, "mode": 0, "zoom": 120,
              "speed": 50, "borderImage": {"name": "common_res.dll", "stamp": 6}}},
          "layers": [], "soundLayers": []}],
        "musicFiles": [{"class": "DS_AudioFile", "version": 1, "fileName": "tune.mp3",
          "content": {"file": "pictures/sea.bmp"}}]},
      "resources": {"class": "DS_DocResManager", "version": 3,
        "imageTable": [{"name": "pictures/sea.bmp", "stamp": 1700000000,
          "records": [{"file": "pictures/sea.bmp"}]}],
        "delayTable": [], "genericTable": [], "canvasTable": []}
    })");
  }

  fs::path dir_;
  // Nine bytes, a count the "size disagrees" message relies on. The zero and the values above 0x7F
  // show up any step that treats packed data as text.
  const Bytes picture_{'B', 'M', 0, 1, 2, 3, 0xFF, 0xFE, 7};
};

TEST_F(SceneBuildTest, PacksFilesAndRebuildsItsInspectJsonToTheSameBytes) {
  WriteText(dir_ / "scene.json", Scene().dump(2));
  const Bytes built = BuildSceneDocumentFile(dir_ / "scene.json");

  const SceneDocument document = LoadSceneDocumentFromBytes(built);
  ASSERT_EQ(document.root->slides.size(), 1u);
  EXPECT_EQ(document.root->slides[0]->showTime.value, 5u);
  // The table is keyed by name and stamp together. The ASSERTs that follow stop the test before an
  // end iterator or an empty list is dereferenced.
  const auto entry = document.resources.imageTable.find({u"pictures/sea.bmp", 1700000000});
  ASSERT_NE(entry, document.resources.imageTable.end());
  ASSERT_EQ(entry->second.size(), 1u);
  const ResourceRecord& record = entry->second[0];
  EXPECT_EQ(record.data, picture_);
  EXPECT_EQ(record.sourcePath, u"pictures/sea.bmp");  // the path as written
  // The JSON record gave only "file", so the number and the library must come out as zero and
  // empty.
  EXPECT_EQ(record.number, 0);
  EXPECT_TRUE(record.library.empty());
  ASSERT_EQ(document.root->musicFiles.size(), 1u);
  EXPECT_EQ(document.root->musicFiles[0]->content.data, picture_);

  // What inspect --json prints, built again from elsewhere (no files needed).
  const std::string inspected = DocumentToJson(document).dump(2);
  // The base folder does not exist, so this passes only if the printed JSON carries the packed
  // bytes itself instead of a path to read again. Comparing whole documents also catches a field
  // that the text form drops or changes.
  EXPECT_EQ(BuildSceneDocument(json::parse(inspected), "/nonexistent", "inspected.json"), built);
}

TEST_F(SceneBuildTest, DefaultSceneIsTheCompiledInDocument) {
  const fs::path scene = fs::path(VISTRELLO_SOURCE_DIR) / "assets" / "scenes" / "default.json";
  const Bytes built = BuildSceneDocumentFile(scene);
  const auto embedded = FindModuleResource(107, u"DDS");
  ASSERT_TRUE(embedded.has_value());
  // Ties the JSON source to the embedded resource: if default.json changes and resource 107 does
  // not follow, the bytes differ here.
  EXPECT_EQ(Bytes(embedded->begin(), embedded->end()), built);

  const SceneDocument document = LoadSceneDocument();
  ASSERT_FALSE(document.root->slides.empty());
  for (const auto& slide : document.root->slides) {
    ASSERT_TRUE(slide->light);
    EXPECT_GT(slide->showTime.value, 0u);
  }
  const DS_2D_Light& light = *document.root->slides[0]->light;
  EXPECT_EQ(light.image.name, u"common_res.dll");
  // For a link that names a library, the stamp is the number of the resource in it, as the warning
  // for resource 9999 further down shows.
  EXPECT_EQ(light.image.stamp, 5);
}

// Each case makes one mistake in an otherwise valid scene, so the message can only come from that
// edit. The range case uses 4294967296, which is 2^32 and one more than 32 unsigned bits hold.
TEST_F(SceneBuildTest, MistakesNameTheFileAndTheJsonPath) {
  const std::string file = (dir_ / "scene.json").string();
  const struct {
    const char* what;
    std::function<void(json&)> edit;
    // A std::string and not a literal, because the "missing file" message contains the scratch
    // folder's path, known only at run time.
    std::string message;
  } cases[] = {
      {"wrong type", [](json& j) { j["root"]["slides"][0]["showTime"] = "5"; },
       "root.slides[0].showTime: expected an unsigned integer"},
      {"negative unsigned", [](json& j) { j["root"]["slides"][0]["fadeInTime"] = -1; },
       "root.slides[0].fadeInTime: expected an unsigned integer"},
      {"out of range", [](json& j) { j["root"]["slides"][0]["loopTime"] = 4294967296; },
       "root.slides[0].loopTime: value 4294967296 out of range"},
      {"unknown field",
       [](json& j) {
         // The right key is taken out and a misspelt one put in. "loopTme" is one letter short of
         // "loopTime", close enough to bring the suggestion.
         j["root"]["slides"][0].erase("loopTime");
         j["root"]["slides"][0]["loopTme"] = 1000;
       },
       "root.slides[0].loopTme: unknown field of DS_SlideContainer (did you mean \"loopTime\"?)"},
      {"list expected", [](json& j) { j["root"]["slides"][0]["layers"] = json::object(); },
       "root.slides[0].layers: expected a list"},
      {"unknown class",
       [](json& j) { j["root"]["slides"][0]["light"]["class"] = "DS_NoSuchLight"; },
       "unknown light class DS_NoSuchLight at root.slides[0].light"},
      {"wrong fixed class",
       [](json& j) { j["root"]["slides"][0]["light"]["camera"]["class"] = "DSM_Cam"; },
       "root.slides[0].light.camera.class: expected \"DSM_Camera\", found \"DSM_Cam\""},
      {"missing file",
       [](json& j) {
         // The path in the message is joined to the folder of the scene file, not to the working
         // directory.
         j["resources"]["imageTable"][0]["records"][0]["file"] = "pictures/missing.bmp";
       },
       "resources.imageTable[0].records[0].file: cannot read " +
           (dir_ / "pictures" / "missing.bmp").string() + ": No such file or directory"},
      {"file is a folder",
       [](json& j) { j["root"]["musicFiles"][0]["content"]["file"] = "pictures"; },
       "root.musicFiles[0].content.file: cannot read"},
      {"bad base64",
       [](json& j) {
         // The whole record is replaced, because leaving "file" beside "data" would be a different
         // mistake. The asterisk is outside the base64 alphabet.
         j["resources"]["imageTable"][0]["records"][0] = {
             {"number", 0}, {"library", ""}, {"sourcePath", "a"}, {"data", "a*=="}};
       },
       "resources.imageTable[0].records[0].data: expected base64 text"},
      {"size disagrees", [](json& j) { j["resources"]["imageTable"][0]["records"][0]["size"] = 3; },
       "resources.imageTable[0].records[0].size: does not match the 9 bytes of the data"},
      {"missing element field", [](json& j) { j["resources"]["imageTable"][0].erase("stamp"); },
       "resources.imageTable[0].stamp: missing field"},
      {"slide without a class", [](json& j) { j["root"]["slides"][0].erase("class"); },
       "root.slides[0].class: expected a class name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json scene = Scene();
    c.edit(scene);
    WriteText(file, scene.dump());
    try {
      BuildSceneDocumentFile(file);
      ADD_FAILURE() << "built";
    } catch (const SceneBuildError& error) {
      const std::string message = error.what();
      // rfind with position 0 matches only at the start, so the message must begin with the path
      // exactly as it was passed in. The rest is searched for anywhere, since some cases give only
      // part of the message.
      EXPECT_EQ(message.rfind(file + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

// Every link that resolves to nothing is reported with its JSON path; links
// to a table entry, to a library resource, and empty links are not.
TEST_F(SceneBuildTest, WarnsAboutEveryLinkThatCannotResolve) {
  const std::string slide = "root.slides[0].";
  const struct {
    const char* what;
    std::function<void(json&)> edit;
    std::vector<std::string> warnings;
  } cases[] = {
      {"every link resolves", [](json&) {}, {}},
      {"a picture no table entry has",
       [](json& j) { j["root"]["slides"][0]["light"]["image"]["stamp"] = 1; },
       {slide + "light.image: links \"pictures/sea.bmp\" (stamp 1): no entry of the image or "
                "generic table has that name and stamp, and it names no library: it draws "
                "nothing"}},
      {"a library resource that does not exist",
       [](json& j) { j["root"]["slides"][0]["light"]["camera"]["borderImage"]["stamp"] = 9999; },
       {slide + "light.camera.borderImage: links resource 9999 of the library "
                "\"common_res.dll\", which does not exist: it draws nothing"}},
      // Its overlay picture is an empty link.
      {"an empty link is none",
       [](json& j) {
         j["root"]["slides"][0]["layers"] = json::parse(R"([{"class": "DS_FlowConstructor"}])");
       },
       {}},
      {"links in a layer and in a list",
       [](json& j) {
         // The first image names resource 19 of the library and resolves, so only the second is
         // reported. Its index stays 1: the path counts all elements of the list, not just the
         // failing ones.
         j["root"]["slides"][0]["layers"] = json::parse(R"([{"class": "DS_CustomAirBrush",
             "DS_AirBrush": {"DS_TexParticleGenerator": {"images": [
               {"name": "common_res.dll", "stamp": 19}, {"name": "dab.png", "stamp": 0}]}}}])");
       },
       {slide + "layers[0].DS_AirBrush.DS_TexParticleGenerator.images[1]: links \"dab.png\" "
                "(stamp 0): no entry of the image or generic table has that name and stamp, and "
                "it names no library: it draws nothing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json scene = Scene();
    c.edit(scene);
    WriteText(dir_ / "scene.json", scene.dump());
    std::vector<std::string> warnings;
    // A link that does not resolve is no error: the build still returns a document and reports the
    // link through the vector.
    const Bytes built = BuildSceneDocumentFile(dir_ / "scene.json", &warnings);
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings)
      expected.push_back((dir_ / "scene.json").string() + ": warning: " + w);
    // Comparing whole vectors checks the number and the order of the warnings too, so an extra one
    // fails. The builder puts the file name and ": warning: " in front, while UnresolvedLinks
    // returns the bare text, which is why the two checks expect different strings.
    EXPECT_EQ(warnings, expected);
    // inspect finds the same in the built document.
    EXPECT_EQ(UnresolvedLinks(DocumentToJson(LoadSceneDocumentFromBytes(built))), c.warnings);
  }
}

// A file that is not a scene document says so, rather than naming the first
// record its bytes fail to make.
TEST_F(SceneBuildTest, AFileThatIsNoSceneDocumentSaysSo) {
  const std::string message =
      "not a scene document: it does not begin with a document header and the slide show record "
      "(DS_SlideShow_Light)";
  // Foreign bytes, a bare picture and empty input must all give the same message; empty input gets
  // no wording of its own.
  const std::vector<Bytes> others = {
      Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x3E, 0},
      picture_,
      Bytes{},
  };
  for (const Bytes& bytes : others) {
    try {
      LoadSceneDocumentFromBytes(bytes);
      ADD_FAILURE() << "read";
    } catch (const DocumentError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  // A scene document that is damaged further on keeps its own message.
  Bytes document = BuildSceneDocument(Scene(), dir_, "scene.json");
  // Cutting three bytes off the end leaves the header and the start of the root record whole, so
  // reading gets past the opening check and fails later.
  document.resize(document.size() - 3);
  try {
    LoadSceneDocumentFromBytes(document);
    ADD_FAILURE() << "read";
  } catch (const DocumentError& error) {
    EXPECT_EQ(std::string(error.what()).find("not a scene document"), std::string::npos)
        << error.what();
  }
}

TEST_F(SceneBuildTest, PackedFilesAreBoundedInAll) {
  // 1 MiB, then a (sparse) file of exactly the limit: each would fit alone,
  // together they do not, and the second is refused before it is read.
  const std::pair<const char*, std::uintmax_t> files[] = {{"a.bin", 1u << 20},
                                                          {"b.bin", std::uintmax_t{512} << 20}};
  for (const auto& [name, size] : files) {
    // resize_file needs an existing file, so one byte is written first. The temporary stream is
    // closed by the end of this line, before the size is changed.
    std::ofstream(dir_ / name).put('x');
    fs::resize_file(dir_ / name, size);
  }
  json scene = Scene();
  // The expected message names b.bin, so the music file under root has to be counted before the
  // picture under resources. The sum is 1048576 + 536870912 bytes, over the limit by the size of
  // a.bin.
  scene["root"]["musicFiles"][0]["content"]["file"] = "a.bin";
  scene["resources"]["imageTable"][0]["records"][0]["file"] = "b.bin";
  try {
    // Called with a tree, so no scene file exists; "big.json" serves only as the name at the front
    // of the message.
    BuildSceneDocument(scene, dir_, "big.json");
    ADD_FAILURE() << "built";
  } catch (const SceneBuildError& error) {
    EXPECT_EQ(std::string(error.what()),
              "big.json: resources.imageTable[0].records[0].file: " + (dir_ / "b.bin").string() +
                  " (536870912 bytes) would bring the packed files over the limit of 536870912 "
                  "bytes");
  }
}

TEST_F(SceneBuildTest, FilesThatAreNoSceneJson) {
  // The first text breaks off in the middle of an object. Its expected message stops at the colon,
  // so the parser's own wording is not pinned down.
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"{\"header\": ", ": not valid JSON: "},
      {"[]", ": (document): expected an object"},
      {"{\"header\": \"QLX\", \"rot\": {}}", ": rot: unknown field (did you mean \"root\"?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(dir_ / "scene.json", c.text);
    try {
      BuildSceneDocumentFile(dir_ / "scene.json");
      ADD_FAILURE() << "built";
    } catch (const SceneBuildError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  try {
    BuildSceneDocumentFile(dir_ / "absent.json");
    ADD_FAILURE() << "built";
  } catch (const SceneBuildError& error) {
    EXPECT_EQ(std::string(error.what()).rfind((dir_ / "absent.json").string() + ": cannot read", 0),
              0u)
        << error.what();
  }
}

// The parser and the readers of the tree recurse: nesting deeper than any
// scene needs is refused before parsing, where it is, and brackets in strings
// do not count.
TEST_F(SceneBuildTest, DeepNestingIsRefusedBeforeParsing) {
  // Repeats the opening text, then the closing text: a depth of 2 with square brackets gives
  // "[[]]".
  auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string deepArrays = nested(30000, "[", "]");
  // Each opening is five characters long, so offset 30000 * 5 is the gap inside the innermost
  // object. Replacing zero characters there inserts a 0, without which the last key would have no
  // value.
  const std::string deepObjects = nested(30000, "{\"a\":", "}").replace(30000 * 5, 0, "0");
  // The text begins with an escaped quote. A scan that took it for the end of the string would
  // count the 30000 brackets after it as nesting.
  const std::string bracketsInText = "{\"header\": \"\\\"" + std::string(30000, '[') + "\"}";
  const std::string refused = " levels deep at line ";
  const struct {
    std::string text;
    std::string message;  // empty: parsed
  } cases[] = {
      {deepArrays, ": not valid JSON: nested more than 256" + refused + "1, byte offset 256 "},
      {"{\n\"root\":\n" + deepObjects + "}", ": not valid JSON: nested more than 256" + refused +
                                                 "3, byte offset " + std::to_string(10 + 5 * 255)},
      {nested(256, "[", "]"), ""},
      {nested(256, "{\"a\":", "}").replace(256 * 5, 0, "0"), ""},
      {bracketsInText, ""},
      {"[" + bracketsInText.substr(1, bracketsInText.size() - 2) + "]]]]", ": not valid JSON: "},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, since the longest texts run to well over
    // 100000.
    SCOPED_TRACE(c.text.substr(0, 40));
    const Bytes text(c.text.begin(), c.text.end());
    try {
      const json tree = ParseSceneJson(text, "deep.json");
      // Reached only when parsing succeeded, which is right just for the cases with an empty
      // message; the catch block checks the opposite.
      EXPECT_TRUE(c.message.empty()) << "parsed";
    } catch (const SceneBuildError& error) {
      EXPECT_FALSE(c.message.empty()) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind("deep.json" + c.message, 0), 0u) << error.what();
    }
  }
  // The file reader goes through the same check.
  WriteText(dir_ / "deep.json", deepArrays);
  try {
    BuildSceneDocumentFile(dir_ / "deep.json");
    ADD_FAILURE() << "built";
  } catch (const SceneBuildError& error) {
    EXPECT_NE(std::string(error.what()).find("nested more than 256 levels deep"), std::string::npos)
        << error.what();
  }
}

TEST_F(SceneBuildTest, WriteFileAtomicallySetsThePermissions) {
  const fs::path target = dir_ / "out.bin";
  WriteFileAtomically(target, picture_, fs::perms(0755));
  // The comparison is exact, so permissions narrowed by the process's umask would fail.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::file_size(target), picture_.size());
  // A missing parent folder is reported as a SceneBuildError and not created on the way.
  EXPECT_THROW(WriteFileAtomically(dir_ / "no" / "such" / "folder", picture_, fs::perms(0644)),
               SceneBuildError);
}

}  // namespace
}  // namespace vistrello

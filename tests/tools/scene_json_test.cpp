// The scene JSON as people write it: left-out fields take their defaults,
// unknown ones are refused, the short form builds the same bytes as the full
// one, and every float a document can hold survives the text form.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "document/json_archive.h"
#include "host/player_runtime.h"
#include "scene/layer_base.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "tools/scene_build.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class SceneJsonTest : public ::testing::Test {
 protected:
  void SetUp() override { InitialisePlayerRuntime(); }
};

std::vector<fs::path> ExampleScenes() {
  std::vector<fs::path> scenes;
  for (const auto& entry : fs::directory_iterator(VISTRELLO_SOURCE_DIR "/assets/scenes")) {
    if (entry.path().extension() == ".json") scenes.push_back(entry.path());
  }
  std::sort(scenes.begin(), scenes.end());
  return scenes;
}

std::string BuildError(const json& scene) {
  try {
    BuildSceneDocument(scene, ".", "scene.json");
  } catch (const SceneBuildError& error) {
    return error.what();
  }
  return "(built)";
}

TEST_F(SceneJsonTest, ATenLineSceneTakesEveryOtherFieldFromTheDefaults) {
  const json scene = json::parse(R"({"root": {"slides": [{
      "class": "DS_SlideContainer", "showTime": 700,
      "light": {"image": {"name": "common_res.dll", "stamp": 19}},
      "layers": [{"class": "DS_FlowConstructor", "speed": 40}]}]}})");
  const SceneDocument document = DocumentFromJson(scene);
  ASSERT_EQ(document.root->slides.size(), 1u);
  // The omitted fields are those of new objects; written out in full, the
  // scene is exactly a new slide and a new flow layer with the given fields.
  const json full = DocumentToJson(document);
  const JsonDefaults& defaults = SceneJsonDefaults();
  json expectedSlide = defaults.records.at("DS_SlideContainer");
  expectedSlide["showTime"] = 700;
  expectedSlide["light"]["image"]["stamp"] = 19;
  json expectedLayer = defaults.records.at("DS_FlowConstructor");
  expectedLayer["speed"] = 40;
  expectedSlide["layers"] = json::array({expectedLayer});
  EXPECT_EQ(full["root"]["slides"][0], expectedSlide);
  EXPECT_EQ(full["header"], "QLX v 4.0.0");
  EXPECT_EQ(full["root"]["slides"][0]["version"],
            defaults.records.at("DS_SlideContainer")["version"]);
}

TEST_F(SceneJsonTest, MistakesNameTheirPath) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"root": {"slides": [{"class": "DS_SlideContainer", "showTme": 5}]}})",
       "scene.json: root.slides[0].showTme: unknown field of DS_SlideContainer (did you mean "
       "\"showTime\"?)"},
      {R"({"root": {"slides": [{"class": "DS_SlideContainer",
          "layers": [{"class": "DS_FlowConstructor", "bounds": {"top": {"mode": 1, "x": 2}}}]}]}})",
       "scene.json: root.slides[0].layers[0].bounds.top.x: unknown field of DS_BoundControl"},
      {R"({"haeder": "x"})", "scene.json: haeder: unknown field (did you mean \"header\"?)"},
      // A list element has no default class.
      {R"({"root": {"slides": [{"showTime": 5}]}})",
       "scene.json: root.slides[0].class: expected a class name"},
      // Entries of the resource tables have no defaults.
      {R"({"resources": {"delayTable": [{"name": "a.gif", "delays": []}]}})",
       "scene.json: resources.delayTable[0].stamp: missing field"},
      // A mistyped class is named, with the nearest class of its registry.
      {R"({"root": {"slides": [{"class": "DS_SlideContainer",
          "layers": [{"class": "DS_FlowConstrutor"}]}]}})",
       "scene.json: unknown layer class DS_FlowConstrutor at root.slides[0].layers[0] (did you "
       "mean \"DS_FlowConstructor\"?)"},
      {R"({"root": {"slides": [{"class": "DS_SlideContainer", "light": {"class": "DS_FlameLite"}}]}})",
       "scene.json: unknown light class DS_FlameLite at root.slides[0].light (did you mean "
       "\"DS_FlameLight\"?)"},
      {R"({"root": {"slides": [{"class": "DS_SlideContaner", "showTime": 5}]}})",
       "scene.json: unknown slide class DS_SlideContaner at root.slides[0] (did you mean "
       "\"DS_SlideContainer\"?)"},
      {R"({"root": {"slides": [{"class": "DS_SlideContainer",
          "layers": [{"class": "Nothing like a layer"}]}]}})",
       "scene.json: unknown layer class Nothing like a layer at root.slides[0].layers[0]"},
      // A point in a list takes a new point's values for what it leaves out,
      // and names its fields.
      {R"({"root": {"slides": [{"class": "DS_SlideContainer", "layers": [{
          "class": "DS_CustomAirBrush", "DS_AirBrush": {"dabs": [{"x": 1, "zz": 2}]}}]}]}})",
       "scene.json: root.slides[0].layers[0].DS_AirBrush.dabs[0].zz: unknown field (did you mean "
       "\"z\"?)"},
      {R"({"root": {"slides": [{"class": "DS_SlideContainer", "version": 5}]}})",
       "scene.json: root.slides[0].version: version 5 of DS_SlideContainer out of range 0 to 4"},
      {R"({"root": {"slides": [{"class": "DS_SlideContainer", "light": {"camera": {"zoom": -1}}}]}})",
       "scene.json: root.slides[0].light.camera.zoom: expected an unsigned integer"},
      {R"({"root": {"musicFiles": [{"class": "DS_AudioFile", "content": {"data": "", "file": "a"}}]}})",
       "scene.json: root.musicFiles[0].content.file: give \"data\" or \"file\", not both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BuildError(json::parse(c.text)), c.message);
  }
}

// Colours (COLORREF, 0xBBGGRR) may be written as numbers or as hexadecimal text, whatever their
// record stores.
TEST_F(SceneJsonTest, ColoursTakeNumbersOrHexadecimalText) {
  const auto flowColour = [](const json& colour) {
    json scene = json::parse(R"({"root": {"slides": [{"class": "DS_SlideContainer",
        "layers": [{"class": "DS_FlowConstructor"}]}]}})");
    scene["root"]["slides"][0]["layers"][0]["DS_BaseSpriteProp"]["color"] = colour;
    const SceneDocument document = DocumentFromJson(scene);
    const auto& sprites =
        dynamic_cast<const DS_BaseSpriteProp&>(*document.root->slides[0]->layers[0]);
    return sprites.color.value;
  };
  EXPECT_EQ(flowColour("0xFF112233"), 0xFF112233u);
  EXPECT_EQ(flowColour("0x80"), 0x80u);
  EXPECT_EQ(flowColour(16777215), 0xFFFFFFu);
  EXPECT_EQ(flowColour(-1), 0xFFFFFFFFu);
  EXPECT_EQ(flowColour(4278190080LL), 0xFF000000u);
  const std::string prefix = "scene.json: root.slides[0].layers[0].DS_BaseSpriteProp.color: ";
  const std::string kNotAColour =
      "expected a colour: a number or hexadecimal text \"0xBBGGRR\" (a COLORREF: red in the low "
      "byte, blue in the third)";
  for (const auto& [colour, problem] :
       std::vector<std::pair<json, std::string>>{{"red", kNotAColour},
                                                 {"0x123456789", kNotAColour},
                                                 {4294967296LL, "value 4294967296 out of range"}}) {
    json scene = json::parse(R"({"root": {"slides": [{"class": "DS_SlideContainer",
        "layers": [{"class": "DS_FlowConstructor"}]}]}})");
    scene["root"]["slides"][0]["layers"][0]["DS_BaseSpriteProp"]["color"] = colour;
    EXPECT_EQ(BuildError(scene), prefix + problem) << colour;
  }
}

// Font heights are signed (negative: the character height); the unsigned form
// older JSON printed reads as the same height, and the JSON shows it signed.
TEST_F(SceneJsonTest, FontHeightsAreSigned) {
  const auto textScene = [](const json& height) {
    json scene = json::parse(R"({"root": {"slides": [{"class": "DS_SlideContainer",
        "layers": [{"class": "DS_StaticTextConstructor"}]}]}})");
    scene["root"]["slides"][0]["layers"][0]["font"]["height"] = height;
    return scene;
  };
  const auto bytes = BuildSceneDocument(textScene(-56), ".", "scene.json");
  EXPECT_EQ(BuildSceneDocument(textScene(4294967240LL), ".", "scene.json"), bytes);
  const json back = DocumentToJson(LoadSceneDocumentFromBytes(bytes));
  EXPECT_EQ(back["root"]["slides"][0]["layers"][0]["font"]["height"], -56);
  EXPECT_EQ(BuildError(textScene(4294967296LL)),
            "scene.json: root.slides[0].layers[0].font.height: value 4294967296 out of range");
}

// Points and links inside lists take a new element's values for the fields
// they leave out, as every other field does.
TEST_F(SceneJsonTest, ListElementsTakeANewElementsValues) {
  const json given = json::parse(R"({"root": {"slides": [{"class": "DS_SlideContainer",
      "layers": [{"class": "DS_CustomAirBrush", "DS_AirBrush": {
        "dabs": [{"x": 10, "y": 20}, {}],
        "DS_TexParticleGenerator": {"images": [{"name": "common_res.dll"}]}}}]}]}})");
  const json full = json::parse(R"({"root": {"slides": [{"class": "DS_SlideContainer",
      "layers": [{"class": "DS_CustomAirBrush", "DS_AirBrush": {
        "dabs": [{"x": 10, "y": 20, "z": 0}, {"x": 0, "y": 0, "z": 0}],
        "DS_TexParticleGenerator": {"images": [{"name": "common_res.dll", "stamp": 0}]}}}]}]}})");
  EXPECT_EQ(BuildSceneDocument(given, ".", "scene.json"),
            BuildSceneDocument(full, ".", "scene.json"));
}

TEST_F(SceneJsonTest, ShortFormOfEveryExampleSceneBuildsTheSameBytes) {
  const std::vector<fs::path> scenes = ExampleScenes();
  ASSERT_FALSE(scenes.empty());
  for (const fs::path& path : scenes) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<std::uint8_t> bytes = BuildSceneDocumentFile(path);
    const json full = DocumentToJson(LoadSceneDocumentFromBytes(bytes));
    const json brief = ShortSceneJson(full);
    EXPECT_LT(brief.dump().size(), full.dump().size());
    EXPECT_EQ(WriteSceneDocument(DocumentFromJson(json::parse(brief.dump()))), bytes);
    // The short form of the short form's document is the same short form.
    EXPECT_EQ(ShortSceneJson(DocumentToJson(DocumentFromJson(brief))), brief);
  }
  // Every document of the fuzzer's seed corpus that loads (odd versions,
  // extreme floats) reads back from its short form too.
  int documents = 0;
  for (const auto& entry : fs::directory_iterator(VISTRELLO_SOURCE_DIR "/fuzz/corpus/document")) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    SceneDocument document;
    try {
      document = LoadSceneDocumentFromBytes(bytes);
    } catch (const DocumentError&) {
      continue;
    }
    ++documents;
    const std::vector<std::uint8_t> written = WriteSceneDocument(document);
    const json brief = ShortSceneJson(DocumentToJson(document));
    EXPECT_EQ(WriteSceneDocument(DocumentFromJson(json::parse(brief.dump()))), written);
  }
  EXPECT_GT(documents, 5);
  // A new document is all defaults.
  SceneDocument empty;
  empty.header = kDocumentHeader;
  EXPECT_EQ(ShortSceneJson(DocumentToJson(empty)), json::object());
}

TEST_F(SceneJsonTest, ShortFormKeepsWhatDiffers) {
  json full = DocumentToJson(DocumentFromJson(json::parse(R"({"root": {"slides": [{
      "class": "DS_SlideContainer", "showTime": 700,
      "layers": [{"class": "DS_FlowConstructor", "bounds": {"left": {"mode": 2}}}]}]}})")));
  EXPECT_EQ(ShortSceneJson(full), json::parse(R"({"root": {"slides": [{
      "class": "DS_SlideContainer", "showTime": 700,
      "layers": [{"class": "DS_FlowConstructor", "bounds": {"left": {"mode": 2}}}]}]}})"));
}

// Turns every float zero in `node` into a negative zero; returns how many.
int NegateZeros(json& node) {
  int count = 0;
  if (node.is_number_float() && node.get<double>() == 0.0 && !std::signbit(node.get<double>())) {
    node = -0.0;
    return 1;
  }
  if (node.is_object() || node.is_array()) {
    for (json& child : node) count += NegateZeros(child);
  }
  return count;
}

TEST_F(SceneJsonTest, ShortFormKeepsANegativeZero) {
  // -0.0 equals 0.0 as JSON numbers, but it is other bytes in the document:
  // leaving it out as a default would change them.
  json full = DocumentToJson(DocumentFromJson(json::parse(R"({"root": {"slides": [{
      "class": "DS_SlideContainer",
      "layers": [{"class": "DS_FlowConstructor"}, {"class": "DS_RainConstructor"}]}]}})")));
  ASSERT_GT(NegateZeros(full), 3);
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(DocumentFromJson(full));
  const json brief = ShortSceneJson(full);
  EXPECT_EQ(WriteSceneDocument(DocumentFromJson(json::parse(brief.dump()))), bytes);
}

// Through JSON text and back, as `inspect --json` and `build` do.
float RoundTrip(float value) {
  JsonWriter writer;
  writer.WriteFloat(value, "f");
  JsonReader reader(json::parse(writer.tree().dump()));
  float out = 0.5f;
  reader.ReadFloat(out, "f");
  return out;
}

TEST(SceneJsonFloat, EveryFloatSurvivesTheTextForm) {
  std::vector<std::uint32_t> patterns = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF,
                                         0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000,
                                         0x7FC00000, 0xFFC00001, 0x7F800001, 0x3DCCCCCD};
  // A sample of the whole range, every exponent and many mantissas.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
    patterns.push_back(static_cast<std::uint32_t>(bits));
  }
  for (const std::uint32_t bits : patterns) {
    const float value = std::bit_cast<float>(bits);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(RoundTrip(value)), bits) << std::hex << bits;
  }
}

TEST(SceneJsonFloat, DecimalsThatRoundToAFiniteFloatAreAccepted) {
  const struct {
    const char* text;
    std::uint32_t bits;  // 0 for refused
  } cases[] = {
      {"-3.4028235e+38", 0xFF7FFFFF},
      {"3.4028235e38", 0x7F7FFFFF},
      {"3.40282356e38", 0x7F7FFFFF},  // below the midpoint to the next power of two
      {"3.4028236e38", 0},
      {"1e39", 0},
      {"-1e300", 0},
      {"1e-50", 0x00000000},  // underflows to zero: a float, not an error
      {"0.1", 0x3DCCCCCD},
      {"16777217", 0x4B800000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader reader(json::parse(std::string(R"({"f": )") + c.text + "}"));
    float out = 0;
    if (c.bits == 0 && std::string(c.text) != "1e-50") {
      try {
        reader.ReadFloat(out, "f");
        ADD_FAILURE() << "accepted";
      } catch (const DocumentError& error) {
        EXPECT_STREQ(error.what(), "f: value out of the range of a float");
      }
    } else {
      reader.ReadFloat(out, "f");
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out), c.bits);
    }
  }
}

}  // namespace
}  // namespace vistrello

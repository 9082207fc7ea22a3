// The brushes drawn through their canvas, on real pixels: a brush through its
// effect looks as it does drawn straight over the scene, the bling's sparkles
// (always drawn through the canvas) as the same picture dabbed by a brush
// without one, and a bling whose rise or fall takes no time still cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "scene/scene_document.h"
#include "scene/slide_show.h"
#include "tests/support/example_scene.h"

namespace vistrello {
namespace {

using Json = nlohmann::ordered_json;

// The pictures' own aspect (640 x 400): the canvas holds the picture area
// texel for pixel, so nothing but the blending can tell the two paths apart.
constexpr int kWidth = 320;
constexpr int kHeight = 200;

class BrushCompositeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

// The first object member named `key`, anywhere under `j`.
Json* Find(Json& j, const std::string& key) {
  if (!j.is_object() && !j.is_array()) return nullptr;
  if (j.is_object() && j.contains(key)) return &j[key];
  for (auto& child : j) {
    if (Json* found = Find(child, key)) return found;
  }
  return nullptr;
}

Json& Member(Json& j, const std::string& key) {
  Json* found = Find(j, key);
  EXPECT_NE(found, nullptr) << key;
  static Json none;
  return found != nullptr ? *found : none;
}

Json& Layer(Json& scene) { return scene["root"]["slides"][0]["layers"][0]; }

// The scene drawn at each of `times` (seconds, on one clock from 0).
std::vector<gfx::Image> Render(const Json& json, const std::vector<float>& times) {
  SceneDocument document =
      DocumentFromJson(json, std::string(VISTRELLO_SOURCE_DIR "/assets/scenes"));
  testing::SceneStage stage(document, kWidth, kHeight);
  std::vector<gfx::Image> frames;
  if (!stage.Ready()) {
    ADD_FAILURE() << stage.Error();
    return frames;
  }
  stage.Build();
  float t = 0.0f;
  for (float until : times) {
    for (; t < until - 1e-4f; t += 0.04f) stage.Show().FrameMove(t);
    stage.Show().FrameMove(until);
    frames.push_back(stage.Draw());
  }
  return frames;
}

gfx::Image RenderAt(const Json& json, float seconds) {
  std::vector<gfx::Image> frames = Render(json, {seconds});
  return frames.empty() ? gfx::Image{} : frames.front();
}

struct Difference {
  int largest = 0;     // largest difference of one channel
  double total = 0.0;  // sum of the RGB differences
  int differing = 0;   // pixels with a channel differing by more than 8
};

Difference Compare(const gfx::Image& a, const gfx::Image& b) {
  Difference d;
  if (a.width != b.width || a.height != b.height || a.rgba.empty()) {
    d.largest = 255;
    return d;
  }
  for (std::size_t p = 0; p < a.rgba.size(); p += 4) {
    int most = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const int e = std::abs(static_cast<int>(a.rgba[p + c]) - static_cast<int>(b.rgba[p + c]));
      most = std::max(most, e);
      d.total += e;
    }
    d.largest = std::max(d.largest, most);
    if (most > 8) ++d.differing;
  }
  return d;
}

// A brush drawn through its effect (the canvas and the plain composite) and
// the same brush drawn straight over the scene agree within a few levels,
// soft parts included; and the brush shows.
struct BrushCase {
  const char* scene;
  float seconds;
};

class BrushThroughItsEffectTest : public BrushCompositeTest,
                                  public ::testing::WithParamInterface<BrushCase> {};

TEST_P(BrushThroughItsEffectTest, MatchesTheSameBrushWithoutOne) {
  const BrushCase& c = GetParam();
  Json plain = testing::LoadExampleSceneJson(c.scene);
  ASSERT_EQ(Member(plain, "effectLink")["name"], "");
  ASSERT_EQ(Member(plain, "technique"), 0);
  Json withEffect = plain;
  // A link the document holds no bytes for: the class's built-in effect.
  Member(withEffect, "effectLink")["name"] = "brush effect";
  Json empty = plain;
  if (Json* dabs = Find(empty, "dabs")) *dabs = Json::array();
  if (Json* brushSize = Find(empty, "brushSize")) *brushSize = 0;
  if (Json* rayCount = Find(empty, "rayCount")) *rayCount = 0;

  const gfx::Image straight = RenderAt(plain, c.seconds);
  const gfx::Image through = RenderAt(withEffect, c.seconds);
  const gfx::Image scene = RenderAt(empty, c.seconds);

  const Difference shown = Compare(straight, scene);
  ASSERT_GT(shown.differing, 200) << "the brush draws too little to compare";
  const Difference d = Compare(through, straight);
  EXPECT_LE(d.largest, 4);
  // As bright over all: the light the brush adds is the same to 2 %.
  EXPECT_NEAR(Compare(through, scene).total / shown.total, 1.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Brushes, BrushThroughItsEffectTest,
                         ::testing::Values(BrushCase{"custom_air_brush", 3.0f},
                                           BrushCase{"twinkling_stars", 3.0f},
                                           BrushCase{"radial_rays", 3.0f}),
                         [](const ::testing::TestParamInfo<BrushCase>& param) {
                           return std::string(param.param.scene);
                         });

// The bling's joined canvas: one sparkle picture in one colour (the other
// batch at no opacity), at its full size and unturned, equals the same
// picture dabbed at the same places by a custom air brush without an effect.
TEST_F(BrushCompositeTest, BlingSparklesMatchTheSamePictureBrushedWithoutAnEffect) {
  Json bling = testing::LoadExampleSceneJson("bling");
  Json& sparkles = Layer(bling);
  sparkles["spinSpeed"] = 0;
  sparkles["minScale"] = 100;
  Member(sparkles, "transparency2") = 100;
  Json& blingImages = Member(sparkles, "images");
  blingImages[1]["name"] = "sparkle";
  const Json dabs = Member(sparkles, "dabs");
  const Json brushSize = Member(sparkles, "brushSize");
  const Json color = Member(sparkles, "color");

  Json brushed = bling;
  Json& layer = Layer(brushed);
  Json brushScene = testing::LoadExampleSceneJson("custom_air_brush");
  layer = Layer(brushScene);
  layer["brushImage"]["name"] = "sparkle";
  Member(layer, "dabs") = dabs;
  Member(layer, "brushSize") = brushSize;
  Member(layer, "color") = color;

  const gfx::Image joined = RenderAt(bling, 2.0f);
  const gfx::Image straight = RenderAt(brushed, 2.0f);
  Json empty = bling;
  Member(Layer(empty), "dabs") = Json::array();
  const gfx::Image scene = RenderAt(empty, 2.0f);

  const Difference shown = Compare(straight, scene);
  ASSERT_GT(shown.differing, 200);
  EXPECT_LE(Compare(joined, straight).largest, 4);
  EXPECT_NEAR(Compare(joined, scene).total / shown.total, 1.0, 0.02);
}

// A rise or a fall of no length: the sparkles still grow and shrink, and show
// even with no smallest size.
struct CycleCase {
  unsigned riseTime;  // hundredths of a second
  unsigned fallTime;
};

class BlingWithoutARiseOrFallTest : public BrushCompositeTest,
                                    public ::testing::WithParamInterface<CycleCase> {};

TEST_P(BlingWithoutARiseOrFallTest, AnimatesAndDraws) {
  Json bling = testing::LoadExampleSceneJson("bling");
  Json& layer = Layer(bling);
  layer["riseTime"] = GetParam().riseTime;
  layer["fallTime"] = GetParam().fallTime;
  layer["minScale"] = 0;
  Json empty = bling;
  Member(Layer(empty), "dabs") = Json::array();

  const std::vector<float> times{2.0f, 2.2f, 2.4f, 2.6f};
  const std::vector<gfx::Image> frames = Render(bling, times);
  const gfx::Image scene = RenderAt(empty, 2.0f);
  ASSERT_EQ(frames.size(), times.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_GT(Compare(frames[i], scene).differing, 100) << "frame at " << times[i] << " s";
    if (i > 0) {
      EXPECT_GT(Compare(frames[i], frames[i - 1]).differing, 50) << "frame at " << times[i] << " s";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cycles, BlingWithoutARiseOrFallTest,
                         ::testing::Values(CycleCase{0, 80}, CycleCase{40, 0}),
                         [](const ::testing::TestParamInfo<CycleCase>& param) {
                           return param.param.riseTime == 0 ? std::string("NoRise")
                                                            : std::string("NoFall");
                         });

}  // namespace
}  // namespace vistrello

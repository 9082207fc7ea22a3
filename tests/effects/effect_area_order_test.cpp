// The effect layers that draw an area of their own (the cloud, the waterfall,
// the bend and the fire), played the way the frame loop plays them: their
// area's corners in either order, frames before and after a device reset, and
// with an invisible sprite layer drawn before or after them (a sprite layer
// leaves the device's cull mode changed). Every frame is the one the layer
// draws with its corners as the example writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "scene/scene_document.h"
#include "tests/support/example_scene.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

using Corners = std::array<std::array<float, 2>, 4>;

// The "quad" record of a scene's only layer.
nlohmann::ordered_json& LayerQuad(nlohmann::ordered_json& scene) {
  nlohmann::ordered_json* record = &scene["root"]["slides"][0]["layers"][0];
  while (!record->contains("quad")) {
    nlohmann::ordered_json* inner = nullptr;
    for (auto& [key, value] : record->items()) {
      if (value.is_object() && value.contains("class")) inner = &value;
    }
    if (inner == nullptr) throw std::runtime_error("the layer has no quad");
    record = inner;
  }
  return (*record)["quad"];
}

Corners ReadCorners(const nlohmann::ordered_json& quad) {
  Corners corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& c = quad["corner" + std::to_string(i)];
    corners[i] = {c["x"].get<float>(), c["y"].get<float>()};
  }
  return corners;
}

void WriteCorners(nlohmann::ordered_json& quad, const Corners& corners) {
  for (std::size_t i = 0; i < 4; ++i) {
    auto& c = quad["corner" + std::to_string(i)];
    c["x"] = corners[i][0];
    c["y"] = corners[i][1];
  }
}

// The corners as SetCentered makes them: (min x, min y), (min x, max y),
// (max x, min y), (max x, max y).
Corners CenteredOrder(const Corners& corners) {
  float left = corners[0][0], right = left, top = corners[0][1], bottom = top;
  for (const auto& c : corners) {
    left = std::min(left, c[0]);
    right = std::max(right, c[0]);
    top = std::min(top, c[1]);
    bottom = std::max(bottom, c[1]);
  }
  return {{{left, top}, {left, bottom}, {right, top}, {right, bottom}}};
}

// Corners 1 and 2 swapped: the same area, its grid wound the other way.
Corners OtherWayRound(Corners corners) {
  std::swap(corners[1], corners[2]);
  return corners;
}

// The bend's example with its layer replaced by a fire layer (the flame
// light's own fire record) over the lower part of the picture, its corners
// as SetCentered makes them.
nlohmann::ordered_json FireScene() {
  nlohmann::ordered_json scene = testing::LoadExampleSceneJson("bend");
  nlohmann::ordered_json fire =
      testing::LoadExampleSceneJson("flame")["root"]["slides"][0]["light"]["fire"];
  scene["root"]["slides"][0]["layers"][0] = fire;
  WriteCorners(LayerQuad(scene), {{{150, 380}, {150, 768}, {874, 380}, {874, 768}}});
  return scene;
}

// A sprite layer (the bubbles) made fully transparent: it draws every frame
// and changes no pixel.
nlohmann::ordered_json InvisibleSprites() {
  nlohmann::ordered_json layer =
      testing::LoadExampleSceneJson("flow")["root"]["slides"][0]["layers"][0];
  layer["DS_BaseSpriteProp"]["transparency"] = 100;
  return layer;
}

enum class Sprites { kNone, kDrawnBefore, kDrawnAfter };

struct Played {
  std::vector<gfx::Image> frames;  // the frames of kFrames
  std::uint32_t cullModeAfter = 0;
};

// Frames 0 (splash) and 1 (loading) come first; the scene is drawn from frame
// 2 on. A lost device is reset before frame 4.
constexpr std::array<int, 4> kFrames{2, 3, 4, 5};
constexpr int kLostAt = 4;

Played Play(const nlohmann::ordered_json& json, bool loseDevice) {
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(testing::ExampleSceneDocument(json));
  Played run;
  std::string error;
  auto device = gfx::CreateHeadlessDevice(320, 200, {}, &error);
  EXPECT_NE(device, nullptr) << error;
  if (device == nullptr) return run;
  SceneHostSources sources;
  sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
  sources.picturePosition = [] { return 2u; };  // Fill
  sources.prepareMusicFiles = false;
  SceneHost host(sources);
  // From 2 s on, every layer has faded in.
  float t = 2.0f;
  for (int frame = 0; frame <= kFrames.back(); ++frame, t += 0.04f) {
    if (loseDevice && frame == kLostAt) {
      device->SimulateDeviceLoss();
      EXPECT_EQ(RunUnitFrame(host, 0, *device, t), gfx::Result::DeviceLost);
    }
    RunUnitFrame(host, 0, *device, t);
    if (std::find(kFrames.begin(), kFrames.end(), frame) != kFrames.end())
      run.frames.push_back(device->ReadRenderTarget(device->GetBackBuffer()));
  }
  run.cullModeAfter = device->GetRenderState(gfx::RenderState::CullMode);
  SetCurrentDevice(nullptr);
  return run;
}

struct AreaLayerCase {
  const char* kind;
  nlohmann::ordered_json (*scene)();
  double shows;  // at least this much of each frame is the layer's
};

class EffectAreaOrderTest : public ::testing::TestWithParam<AreaLayerCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

TEST_P(EffectAreaOrderTest, EveryFrameIsTheOneOfTheCornersAsWritten) {
  const AreaLayerCase& c = GetParam();
  const nlohmann::ordered_json written = c.scene();
  const Played expected = Play(written, false);
  ASSERT_EQ(expected.frames.size(), kFrames.size());

  // The layer shows in every frame: they differ from the bare picture's.
  nlohmann::ordered_json bare = written;
  bare["root"]["slides"][0]["layers"] = nlohmann::ordered_json::array();
  const Played picture = Play(bare, false);
  ASSERT_EQ(picture.frames.size(), kFrames.size());
  for (std::size_t f = 0; f < kFrames.size(); ++f) {
    EXPECT_GT(testing::DifferingFraction(expected.frames[f], picture.frames[f], 8), c.shows)
        << "frame " << kFrames[f];
  }

  nlohmann::ordered_json copy = written;
  const Corners asWritten = ReadCorners(LayerQuad(copy));
  const std::pair<const char*, Corners> orders[] = {
      {"as written", asWritten},
      {"the other way round", OtherWayRound(asWritten)},
      {"as SetCentered makes them", CenteredOrder(asWritten)}};
  for (const auto& [orderName, corners] : orders) {
    for (const Sprites sprites : {Sprites::kNone, Sprites::kDrawnBefore, Sprites::kDrawnAfter}) {
      nlohmann::ordered_json json = written;
      WriteCorners(LayerQuad(json), corners);
      nlohmann::ordered_json& layers = json["root"]["slides"][0]["layers"];
      // Layers are drawn from the last to the first.
      if (sprites == Sprites::kDrawnBefore) layers.push_back(InvisibleSprites());
      if (sprites == Sprites::kDrawnAfter) layers.insert(layers.begin(), InvisibleSprites());
      for (const bool reset : {false, true}) {
        const char* spriteName = sprites == Sprites::kNone          ? "no sprite layer"
                                 : sprites == Sprites::kDrawnBefore ? "sprites drawn before"
                                                                    : "sprites drawn after";
        SCOPED_TRACE(std::string(orderName) + ", " + spriteName +
                     (reset ? ", device reset before frame 4" : ""));
        const Played run = Play(json, reset);
        ASSERT_EQ(run.frames.size(), kFrames.size());
        for (std::size_t f = 0; f < kFrames.size(); ++f) {
          EXPECT_LT(testing::DifferingFraction(run.frames[f], expected.frames[f], 2), 0.001)
              << "frame " << kFrames[f];
        }
        // The sprite layer really left culling off; without it the device's
        // default (counter-clockwise) stays.
        EXPECT_EQ(run.cullModeAfter,
                  static_cast<std::uint32_t>(sprites == Sprites::kNone ? gfx::Cull::CCW
                                                                       : gfx::Cull::None));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layers, EffectAreaOrderTest,
    ::testing::Values(
        AreaLayerCase{"cloud", [] { return testing::LoadExampleSceneJson("cloud"); }, 0.2},
        AreaLayerCase{"waterfall", [] { return testing::LoadExampleSceneJson("waterfall"); }, 0.1},
        AreaLayerCase{"bend", [] { return testing::LoadExampleSceneJson("bend"); }, 0.05},
        AreaLayerCase{"fire", FireScene, 0.05}),
    [](const ::testing::TestParamInfo<AreaLayerCase>& param) {
      return std::string(param.param.kind);
    });

}  // namespace
}  // namespace vistrello

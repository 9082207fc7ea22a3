// The example scene of every directional, central, waves, water and light
// effect layer, read from its JSON form, built, advanced on a fixed clock and
// drawn headless, compared with its reference picture; and a document whose
// effect layers carry compiled Direct3D 9 effects, drawn with the built-in
// ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builtin/builtin_library.h"
#include "effects/cloud_fx.h"
#include "effects/fx_constructor.h"
#include "effects/reduced_canvas.h"
#include "effects/rotation_fx.h"
#include "effects/water_fx.h"
#include "effects/waterfall_fx.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "lights/background_view.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "resources/class_effects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/effects/effect_test_support.h"
#include "tests/support/example_scene.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

struct SceneCase {
  const char* kind;
  const char* className;
  int frames = 75;  // frames of 40 ms before the drawn one
};

// Builds `document` headless at 160 x 100 (or the size given), plays `frames`
// frames of 40 ms and returns the last one.
gfx::Image Play(SceneDocument& document, int frames, std::string* effectChoice = nullptr,
                int width = 160, int height = 100) {
  testing::SceneStage stage(document, width, height);
  EXPECT_TRUE(stage.Ready()) << stage.Error();
  if (!stage.Ready()) return {};
  DS_SlideContainer& slide = *stage.Show().slides.front();
  if (effectChoice != nullptr) {
    auto& fx = dynamic_cast<DS_FX_Constructor&>(*slide.layers.front());
    *effectChoice = stage.Manager().DescribeEffectChoice(fx.effectFile, fx.EffectClassName());
  }
  stage.Build();
  EXPECT_EQ(slide.layerObjects.size(), 1u);
  stage.Advance(frames);
  return stage.Draw();
}

class EffectExampleSceneTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

TEST_P(EffectExampleSceneTest, RendersItsReferencePicture) {
  const SceneCase& c = GetParam();
  const nlohmann::ordered_json json = testing::LoadExampleSceneJson(c.kind);
  EXPECT_EQ(json["root"]["slides"][0]["layers"][0]["class"], c.className);
  SceneDocument document = DocumentFromJson(json);
  ASSERT_EQ(document.root->slides.size(), 1u);
  ASSERT_NE(dynamic_cast<DS_FX_Constructor*>(document.root->slides.front()->layers.front().get()),
            nullptr);
  const gfx::Image image = Play(document, c.frames);
  EXPECT_TRUE(testing::MatchesReference(
      image, std::string("tests/effects/reference/scene_") + c.kind + ".png"));
}

TEST_P(EffectExampleSceneTest, JsonAndBinaryFormsAgree) {
  testing::ExpectJsonAndBinaryFormsAgree(testing::LoadExampleSceneJson(GetParam().kind));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EffectExampleSceneTest,
    ::testing::Values(SceneCase{"move", "DS_MoveFX"}, SceneCase{"waterfall", "DS_WaterfallFX"},
                      SceneCase{"cloud", "DS_CloudFX"}, SceneCase{"expand", "DS_ExpandFX"},
                      SceneCase{"radialwave", "DS_RadialWaveFX"},
                      SceneCase{"rotation", "DS_RotationFX"}, SceneCase{"bend", "DS_BendFX"},
                      SceneCase{"waves", "DS_WavesFX"}, SceneCase{"water", "DS_WaterFX"},
                      SceneCase{"light", "DS_LightFX"}, SceneCase{"light2", "DS_LightFX_II"}),
    [](const ::testing::TestParamInfo<SceneCase>& param) { return std::string(param.param.kind); });

// A layer that replaces the whole picture lets the light leave its picture
// pass out, one that replaces an upright area of it the part under that area:
// the frame is the one drawn with the picture under the layer, to the byte.
// Layers that blend keep the picture.
TEST(PictureUnderLayerTest, LeavingOutAHiddenPictureChangesNoPixel) {
  InitialisePlayerRuntime();
  struct Case {
    const char* kind;
    bool hides, coversQuad;
  };
  const Case cases[] = {
      {"move", true, false},       {"expand", true, false},   {"radialwave", true, false},
      {"waves", true, false},      {"water", true, false},    {"light", true, false},
      {"light2", true, false},     {"rotation", true, false}, {"bend", false, true},
      {"waterfall", false, false}, {"cloud", false, false}};
  for (const auto& [kind, hides, coversQuad] : cases) {
    SCOPED_TRACE(kind);
    SceneDocument document = DocumentFromJson(testing::LoadExampleSceneJson(kind));
    // Large enough for the area's hole to be cut out.
    testing::SceneStage stage(document, 480, 270);
    ASSERT_TRUE(stage.Ready()) << stage.Error();
    DS_SlideContainer& slide = *stage.Show().slides.front();
    stage.Build();
    stage.Advance(30);
    ASSERT_EQ(slide.layerObjects.size(), 1u);
    EXPECT_EQ(slide.layerObjects.front()->HidesPicture(), hides);
    std::array<D3DXVECTOR3, 4> corners{};
    EXPECT_EQ(slide.layerObjects.front()->CoversQuad(corners), coversQuad);
    const gfx::Image leftOut = stage.Draw();

    // The same frame with the picture drawn under the layer.
    const gfx::Image drawn = stage.DrawPictureUnderLayers(0);
    EXPECT_EQ(testing::DifferingFraction(leftOut, drawn, 0), 0.0);

    if (std::string_view(kind) == "rotation") {
      // Under an opaque white mask the turning picture blends by an alpha of
      // exactly 1 over the picture: the pixels of its opaque technique.
      auto& rotation = dynamic_cast<DS_RotationFX&>(*slide.layerObjects.front()->owner);
      auto white =
          stage.Device().CreateTexture(1, 1, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
      gfx::LockedRect texel = white->LockRect(0);
      *static_cast<std::uint32_t*>(texel.bits) = 0xFFFFFFFFu;
      white->UnlockRect(0);
      rotation.maskTexture = white;
      EXPECT_FALSE(slide.layerObjects.front()->HidesPicture());
      EXPECT_EQ(testing::DifferingFraction(leftOut, stage.Draw(), 0), 0.0);
    }
  }
}

// The bend's hole in the picture is cut on the composition's target too, when
// a later layer ripples the scene composed so far: the frame is the one drawn
// with the whole picture under the bend.
TEST(PictureUnderLayerTest, AHoleUnderALayerDrawnIntoACompositionChangesNoPixel) {
  InitialisePlayerRuntime();
  nlohmann::ordered_json json = testing::LoadExampleSceneJson("bend");
  nlohmann::ordered_json ripple =
      testing::LoadExampleSceneJson("waves")["root"]["slides"][0]["layers"][0];
  ripple["DS_FX_Constructor"]["useScene"] = 1;
  nlohmann::ordered_json& layers = json["root"]["slides"][0]["layers"];
  layers.insert(layers.begin(), ripple);  // drawn after the bend
  SceneDocument document = DocumentFromJson(json);
  testing::SceneStage stage(document, 480, 270);
  ASSERT_TRUE(stage.Ready()) << stage.Error();
  DS_SlideContainer& slide = *stage.Show().slides.front();
  stage.Build();
  stage.Advance(30);
  ASSERT_EQ(slide.layerObjects.size(), 2u);
  std::array<D3DXVECTOR3, 4> corners{};
  ASSERT_TRUE(slide.layerObjects.back()->CoversQuad(corners));
  ASSERT_TRUE(slide.layerObjects.front()->UsesSceneTexture());
  const gfx::Image cut = stage.Draw();
  EXPECT_EQ(testing::DifferingFraction(cut, stage.DrawPictureUnderLayers(1), 0), 0.0);
}

// The bend's area in each of the 24 orders its corners may be stored in
// (folded over itself too), through the built-in effect and through a
// document's own copy of it whose pass culls counter-clockwise faces: the
// picture pass leaves out only what the bend surely covers, so the frame is
// the one drawn with the whole picture under the bend.
TEST(PictureUnderLayerTest, NoHoleIsLeftUnderAnAreaThatMayNotCoverIt) {
  InitialisePlayerRuntime();
  const nlohmann::ordered_json example = testing::LoadExampleSceneJson("bend");
  const auto builtIn = FindClassEffect("DS_BendFX");
  ASSERT_TRUE(builtIn.has_value());
  std::string culling(builtIn->begin(), builtIn->end());
  const std::size_t main = culling.find("technique Main {");
  const std::size_t cull = culling.find("CullMode = None;", main);
  ASSERT_NE(cull, std::string::npos);
  culling.replace(cull, std::string_view("CullMode = None;").size(), "CullMode = CCW;");
  const std::array<float, 2> box[4] = {{200, 100}, {824, 100}, {200, 768}, {824, 768}};
  std::array<int, 4> order{0, 1, 2, 3};
  do {
    const bool folded = (order[0] ^ order[3]) != 3;
    for (const bool ownCullingEffect : {false, true}) {
      SCOPED_TRACE("corners " + std::to_string(order[0]) + std::to_string(order[1]) +
                   std::to_string(order[2]) + std::to_string(order[3]) +
                   (ownCullingEffect ? ", an effect that culls" : ""));
      nlohmann::ordered_json json = example;
      nlohmann::ordered_json& quad =
          json["root"]["slides"][0]["layers"][0]["DS_CentralBased"]["DS_FX_Constructor"]["quad"];
      for (std::size_t i = 0; i < 4; ++i) {
        quad["corner" + std::to_string(i)]["x"] = box[order[i]][0];
        quad["corner" + std::to_string(i)]["y"] = box[order[i]][1];
      }
      SceneDocument document = DocumentFromJson(json);
      if (ownCullingEffect) {
        const ResourceKey key{u"C:\\effects\\bend.fx", 0x3A5C7E90B2D4F617};
        ResourceRecord record;
        record.sourcePath = key.name;
        record.data.assign(culling.begin(), culling.end());
        document.resources.genericTable[key] = {record};
        auto& fx = dynamic_cast<DS_FX_Constructor&>(*document.root->slides.front()->layers.front());
        fx.effectFile = DS_HLSLEffectFile(key);
      }
      testing::SceneStage stage(document, 480, 270);
      ASSERT_TRUE(stage.Ready()) << stage.Error();
      DS_SlideContainer& slide = *stage.Show().slides.front();
      stage.Build();
      stage.Advance(30);
      std::array<D3DXVECTOR3, 4> corners{};
      // Only the built-in effect covers every pixel of its area.
      EXPECT_EQ(slide.layerObjects.front()->CoversQuad(corners), !ownCullingEffect);
      const gfx::Image image = stage.Draw();
      EXPECT_EQ(testing::DifferingFraction(image, stage.DrawPictureUnderLayers(0), 0), 0.0);
      if (!folded && !ownCullingEffect) {
        // An area stored either way round is drawn whole: the frame is the
        // example's.
        SceneDocument written = DocumentFromJson(example);
        testing::SceneStage writtenStage(written, 480, 270);
        writtenStage.Build();
        writtenStage.Advance(30);
        EXPECT_LT(testing::DifferingFraction(image, writtenStage.Draw(), 2), 0.001);
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// A document as the authoring tool writes it: the layer's effect is a
// compiled Direct3D 9 effect among the document's resources. The built-in
// effect of the class draws instead, exactly as when the document names none.
TEST(CompiledEffectDocumentTest, LayersWithCompiledD3D9EffectsDrawWithTheBuiltInOnes) {
  InitialisePlayerRuntime();
  const std::vector<std::uint8_t> compiled = {0x01, 0x09, 0xFF, 0xFE, 0x4C, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  for (const char* kind : {"cloud", "rotation"}) {
    SCOPED_TRACE(kind);
    const nlohmann::ordered_json json = testing::LoadExampleSceneJson(kind);
    SceneDocument plain = DocumentFromJson(json);
    const gfx::Image expected = Play(plain, 75);

    SceneDocument document = DocumentFromJson(json);
    const ResourceKey key{u"C:\\effects\\layer.fxo", 0x1D9A2B3C4D5E6F70};
    ResourceRecord record;
    record.sourcePath = key.name;
    record.data = compiled;
    document.resources.genericTable[key] = {record};
    auto& fx = dynamic_cast<DS_FX_Constructor&>(*document.root->slides.front()->layers.front());
    fx.effectFile = DS_HLSLEffectFile(key);
    // Through the document's bytes, as the player reads it.
    SceneDocument read = LoadSceneDocumentFromBytes(WriteSceneDocument(document));
    std::string choice;
    const gfx::Image image = Play(read, 75, &choice);
    EXPECT_EQ(choice.rfind("built-in for DS_", 0), 0u) << choice;
    EXPECT_LT(testing::DifferingFraction(image, expected, 2), 0.001);
  }
}

TEST(ReducedCanvasTest, IsTheViewUpToAWidthThenShrunkByAtMostTheLargestShrink) {
  struct Case {
    std::uint32_t width, height;
    double maxShrink;
    std::uint32_t canvasWidth, canvasHeight;
  };
  for (const Case& c :
       {Case{160, 100, 3, 160, 100}, Case{640, 480, 3, 640, 480}, Case{1280, 720, 3, 640, 360},
        Case{1920, 1080, 3, 640, 360}, Case{3840, 2160, 3, 1280, 720}, Case{5000, 1, 3, 1666, 1},
        Case{480, 270, 4, 480, 270}, Case{1920, 1080, 4, 480, 270},
        Case{1920, 1080, 0.5, 1920, 1080}}) {
    const std::array<std::uint32_t, 2> expected{c.canvasWidth, c.canvasHeight};
    EXPECT_EQ(ReducedCanvasSize(c.width, c.height, c.maxShrink), expected)
        << c.width << " x " << c.height << " by " << c.maxShrink;
  }
}

// The water and the waterfall draw their costliest part into a smaller
// canvas and read it back enlarged: the water its surface, the waterfall the
// sum of its bands. On ripples that are smooth at the view's size the frame
// is the one drawn without the canvas, by a document's own copy of the
// effect that lacks the techniques the canvas needs (the surface worked out
// per pixel; the ripple and each band a pass of their own).
struct CanvasCase {
  const char* kind;
  std::function<std::optional<std::span<const std::uint8_t>>()> builtInEffect;
  const char* firstLeftOut;   // the techniques from this one
  const char* keptAfter;      // up to this one are left out
  int levels;                 // the frames differ by this much at few pixels
  double differsFromPicture;  // at least this much of the frame shows the layer
};

class ReducedCanvasLayerTest : public ::testing::TestWithParam<CanvasCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

TEST_P(ReducedCanvasLayerTest, EnlargedCanvasDrawsWhatThePerPixelWorkDraws) {
  const CanvasCase& c = GetParam();
  nlohmann::ordered_json json = testing::LoadExampleSceneJson(c.kind);
  if (std::string_view(c.kind) == "water")
    json["root"]["slides"][0]["layers"][0]["rippleScale"] = 1000;
  SceneDocument withCanvas = DocumentFromJson(json);
  const gfx::Image enlarged = Play(withCanvas, 75, nullptr, 1280, 720);

  const auto builtIn = c.builtInEffect();
  ASSERT_TRUE(builtIn.has_value());
  std::string text(builtIn->begin(), builtIn->end());
  const std::size_t start = text.find(c.firstLeftOut);
  const std::size_t end = text.find(c.keptAfter);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  text.erase(start, end - start);
  SceneDocument withoutCanvas = DocumentFromJson(json);
  const ResourceKey key{u"C:\\effects\\layer.fx", 0x2E4A6C8E0A2C4E60};
  ResourceRecord record;
  record.sourcePath = key.name;
  record.data.assign(text.begin(), text.end());
  withoutCanvas.resources.genericTable[key] = {record};
  auto& fx = dynamic_cast<DS_FX_Constructor&>(*withoutCanvas.root->slides.front()->layers.front());
  fx.effectFile = DS_HLSLEffectFile(key);
  const gfx::Image direct = Play(withoutCanvas, 75, nullptr, 1280, 720);

  EXPECT_LT(testing::DifferingFraction(enlarged, direct, c.levels), 0.005);
  // The layer shows: the frame differs from the bare picture.
  SceneDocument bare = DocumentFromJson(json);
  bare.root->slides.front()->layers.clear();
  testing::SceneStage stage(bare, 1280, 720);
  ASSERT_TRUE(stage.Ready()) << stage.Error();
  stage.Build();
  stage.Advance(75);
  EXPECT_GT(testing::DifferingFraction(direct, stage.Draw(), 6), c.differsFromPicture);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, ReducedCanvasLayerTest,
    ::testing::Values(CanvasCase{"water",
                                 [] {
                                   return BuiltInLibraryResource(DS_WaterFX::kDefaultEffect,
                                                                 ResourceType::RcData);
                                 },
                                 "technique Surface {", "technique MainFX {", 6, 0.5},
                      CanvasCase{"waterfall",
                                 [] { return FindClassEffect(DS_WaterfallFX::kClassName); },
                                 // The streaks are finer across the fall than the canvas:
                                 // it draws them a little coarser.
                                 "technique Bands {", "technique Main {", 12, 0.1}),
    [](const ::testing::TestParamInfo<CanvasCase>& param) {
      return std::string(param.param.kind);
    });

// The canvas is a device object: after a device loss the layer draws into
// the canvas made again, and the frame is the one of a device never lost.
TEST_P(ReducedCanvasLayerTest, ARenderAfterADeviceLossMatchesOneWithoutIt) {
  const std::vector<std::uint8_t> bytes =
      WriteSceneDocument(DocumentFromJson(testing::LoadExampleSceneJson(GetParam().kind)));
  auto play = [&bytes](bool loseDevice) {
    std::string error;
    auto device = gfx::CreateHeadlessDevice(320, 200, {}, &error);
    EXPECT_NE(device, nullptr) << error;
    if (device == nullptr) return gfx::Image{};
    SceneHostSources sources;
    sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
    sources.picturePosition = [] { return 1u; };
    sources.prepareMusicFiles = false;
    SceneHost host(sources);
    float t = 0.0f;
    for (int frame = 0; frame < 8; ++frame, t += 0.04f) {
      if (loseDevice && frame == 4) {
        device->SimulateDeviceLoss();
        EXPECT_EQ(RunUnitFrame(host, 0, *device, t), gfx::Result::DeviceLost);
      }
      RunUnitFrame(host, 0, *device, t);
    }
    gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
    SetCurrentDevice(nullptr);
    return image;
  };
  const gfx::Image kept = play(false);
  EXPECT_LT(testing::DifferingFraction(play(true), kept, 2), 0.001);
}

}  // namespace
}  // namespace vistrello

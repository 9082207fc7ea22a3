// The example scene of every light kind, read from its JSON form, built,
// advanced on a fixed clock and seed and drawn headless: compared with its
// reference picture, drawn again after a device loss, and written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/player_runtime.h"
#include "lights/background_view.h"
#include "lights/fake_undervater.h"
#include "lights/flame_light.h"
#include "lights/glass_ball_light.h"
#include "lights/light_base.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/support/example_scene.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

struct SceneCase {
  const char* kind;
  const char* className;
  int frames = 50;  // frames of 40 ms before the drawn one
  // Share of pixels the frame after a device loss may differ in: the water
  // rings restart calm with one drop on every start, a reset too.
  double afterLoss = 0.01;
};

class LightSceneTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
  void SetUp() override { json = testing::LoadExampleSceneJson(GetParam().kind); }

  // Builds the scene, plays it on a fixed clock and seed drawing every frame
  // (some lights step once per drawn frame) and returns the last frame. With
  // `loseDevice` the device is lost half way and reset between the hooks, as
  // the scene host does it.
  gfx::Image Play(bool loseDevice) {
    SceneDocument document = DocumentFromJson(json);
    EXPECT_EQ(document.root->slides.size(), 1u);
    testing::SceneStage stage(document);
    EXPECT_TRUE(stage.Ready()) << stage.Error();
    if (!stage.Ready()) return {};
    gfx::Device* device = &stage.Device();
    // The glass balls' turning is shared by the process: each run starts it anew.
    SharedGlassBallTurn() = GlassBallTurn{};
    stage.Build();
    DS_SlideShow_Light& show = stage.Show();
    EXPECT_NE(show.slides.front()->light.get(), nullptr);
    gfx::Image image;
    for (int frame = 0; frame <= GetParam().frames; ++frame) {
      if (loseDevice && frame == GetParam().frames / 2) {
        device->SimulateDeviceLoss();
        EXPECT_EQ(device->TestCooperativeLevel(), gfx::Result::DeviceLost);
        show.InvalidateDeviceObjects();
        EXPECT_EQ(device->Reset(160, 100), gfx::Result::Ok);
        show.InitDeviceObjects();
      }
      show.FrameMove(static_cast<float>(frame) * 0.04f);
      device->BeginScene();
      show.Render(false);
      device->EndScene();
    }
    return device->ReadRenderTarget(device->GetBackBuffer());
  }

  nlohmann::ordered_json json;
};

TEST_P(LightSceneTest, RendersItsReferencePictureAlsoAfterADeviceLoss) {
  const SceneCase& c = GetParam();
  EXPECT_EQ(json["root"]["slides"][0]["light"]["class"], c.className);
  const gfx::Image image = Play(false);
  EXPECT_TRUE(
      testing::MatchesReference(image, std::string("tests/lights/reference/") + c.kind + ".png"));
  const gfx::Image afterLoss = Play(true);
  EXPECT_LT(testing::DifferingFraction(image, afterLoss, 12), c.afterLoss);
}

TEST_P(LightSceneTest, JsonAndBinaryFormsAgree) { testing::ExpectJsonAndBinaryFormsAgree(json); }

INSTANTIATE_TEST_SUITE_P(Kinds, LightSceneTest,
                         ::testing::Values(SceneCase{"flame", "DS_FlameLight"},
                                           SceneCase{"matrixcode", "DS_MatrixCodeLight"},
                                           SceneCase{"lake", "FakeLake2D"},
                                           SceneCase{"waterrings", "DS_WaterRingLight", 50, 0.05},
                                           SceneCase{"glassball", "DS_GlassBallLight"}),
                         [](const ::testing::TestParamInfo<SceneCase>& param) {
                           return std::string(param.param.kind);
                         });

// The glass-ball example on a headless stage, its shared turning started anew,
// built and played for 50 frames.
class GlassBallExampleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
  void Start(int width = 160, int height = 100) {
    stage_.emplace(document_, width, height);
    ASSERT_TRUE(stage_->Ready()) << stage_->Error();
    SharedGlassBallTurn() = GlassBallTurn{};
    stage_->Build();
    stage_->Advance(50);
  }
  testing::SceneStage& Stage() { return *stage_; }
  DS_SlideContainer& Slide() { return *stage_->Show().slides.front(); }
  DS_GlassBallLight& Ball() { return dynamic_cast<DS_GlassBallLight&>(*Slide().light); }

 private:
  SceneDocument document_ = DocumentFromJson(testing::LoadExampleSceneJson("glassball"));
  std::optional<testing::SceneStage> stage_;
};

// With no layer drawn into the slide, the glass ball reads its picture in
// place of a composition of it (which would hold the same picture, resampled
// once more) and the picture pass is left out: what the ball draws covers it.
TEST_F(GlassBallExampleTest, ReadsThePictureWithoutAComposition) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Slide().layerObjects.empty());
  ASSERT_TRUE(Ball().ReadsPictureWhenAlone());
  const gfx::Image alone = Stage().Draw();
  const gfx::Image composed = Stage().DrawPictureUnderLayers(1);
  EXPECT_LT(testing::DifferingFraction(alone, composed, 48), 0.01);
  EXPECT_GT(testing::DifferingFraction(alone, composed, 0), 0.0);

  // The scrolling motions move the composed slide: they keep the composition.
  for (int motion : {1, 2}) {
    Ball().motion.value = motion;
    EXPECT_FALSE(Ball().ReadsPictureWhenAlone()) << motion;
  }
}

// Both overlays drawn in one pass give the frame of the two blends one after
// the other, within the rounding of the blend saved, whether the pass reads
// the picture they make together or both; the ball shows them.
TEST_F(GlassBallExampleTest, OverlaysInOnePassMatchTwoBlends) {
  ASSERT_NO_FATAL_FAILURE(Start());
  DS_GlassBallLight& ball = Ball();
  ASSERT_TRUE(ball.showOverlay1.value != 0 && ball.showOverlay2.value != 0);
  ASSERT_NE(ball.bothOverlaysCells.buffer, nullptr);
  ball.overlaysInOnePass = false;
  const gfx::Image twoBlends = Stage().Draw();
  ball.overlaysInOnePass = true;
  // Read from the picture the two make together, and from both in two stages.
  ASSERT_NE(ball.bothOverlays, nullptr);
  const gfx::Image onePass = Stage().Draw();
  // The combined picture rounds each overlay's colour once more: a level
  // or three at most.
  EXPECT_EQ(testing::DifferingFraction(onePass, twoBlends, 3), 0.0);
  const std::shared_ptr<gfx::Texture> combined = std::exchange(ball.bothOverlays, nullptr);
  EXPECT_EQ(testing::DifferingFraction(Stage().Draw(), twoBlends, 2), 0.0);
  ball.bothOverlays = combined;
  // Without the overlays the frame is another one: they are drawn.
  ball.showOverlay1.value = 0;
  ball.showOverlay2.value = 0;
  EXPECT_GT(testing::DifferingFraction(Stage().Draw(), onePass, 12), 0.05);
}

// The lens is drawn without the square's corners, which the rim pass covers
// with the backdrop whatever lies beneath: the frame is the one of the whole
// square but for the last bit where a texture coordinate rounds the other way.
TEST_F(GlassBallExampleTest, LensWithCutCornersLeavesTheFrameAsItWas) {
  ASSERT_NO_FATAL_FAILURE(Start(480, 270));
  DS_GlassBallLight& ball = Ball();
  ASSERT_NE(ball.lensVertices, nullptr);
  const gfx::Image cut = Stage().Draw();
  ball.lensVertices.reset();
  const gfx::Image whole = Stage().Draw();
  EXPECT_LT(testing::DifferingFraction(cut, whole, 1), 0.0005);
  // Corners left out would show the clear colour (or nothing) where the rim
  // pass did not cover them: the frames would differ in whole areas.
  EXPECT_LT(testing::DifferingFraction(cut, whole, 0), 0.01);
}

// The gradient backdrop is drawn with vertex colours, not read from its
// picture: the frame is the one the picture gives, within a level.
TEST_F(GlassBallExampleTest, GradientFromVertexColoursMatchesItsPicture) {
  ASSERT_NO_FATAL_FAILURE(Start(480, 270));
  DS_GlassBallLight& ball = Ball();
  ASSERT_NE(ball.gradientTop.value, ball.gradientBottom.value);
  ASSERT_EQ(ball.backdropTexture, ball.gradientTexture);
  const gfx::Image coloured = Stage().Draw();
  const std::shared_ptr<gfx::Texture> gradient = std::exchange(ball.gradientTexture, nullptr);
  const gfx::Image read = Stage().Draw();
  ball.gradientTexture = gradient;
  EXPECT_LT(testing::DifferingFraction(coloured, read, 1), 0.001);
}

// The rim pass draws the ring between a polygon inside the rim mask's clear
// circle and the square: the frame is the one of the whole square.
TEST_F(GlassBallExampleTest, RimRingLeavesTheFrameAsTheWholeSquareWould) {
  ASSERT_NO_FATAL_FAILURE(Start(480, 270));
  DS_GlassBallLight& ball = Ball();
  ASSERT_NE(ball.rimVertices, nullptr);
  const gfx::Image ring = Stage().Draw();
  using Vertex = DS_GlassBallLight::BallVertex;
  auto corner = [](float x, float y) {
    return Vertex{x, y, 0, (x + 256) / 512, (256 - y) / 512, 0, 0};
  };
  const std::array<Vertex, 6> square{corner(-256, -256), corner(-256, 256), corner(256, -256),
                                     corner(256, -256),  corner(-256, 256), corner(256, 256)};
  auto buffer = Stage().Device().CreateVertexBuffer(
      sizeof(square), gfx::Usage::WriteOnly, gfx::FVF::XYZ | gfx::FVF::Tex2, gfx::Pool::Managed);
  void* data = nullptr;
  ASSERT_TRUE(buffer != nullptr && gfx::Succeeded(buffer->Lock(0, 0, &data)));
  std::memcpy(data, square.data(), sizeof(square));
  buffer->Unlock();
  ball.rimVertices = buffer;
  ball.rimTriangles = 2;
  const gfx::Image whole = Stage().Draw();
  EXPECT_LT(testing::DifferingFraction(ring, whole, 1), 0.0005);
  // A polygon reaching into the rim would leave the lens showing through
  // there: whole arcs of pixels would differ.
  EXPECT_LT(testing::DifferingFraction(ring, whole, 0), 0.01);
}

// A layer that draws into a canvas of its own (static text) makes the light
// draw into that canvas and return: the ball is placed as without the layer.
// The text is a blank, so the layer adds nothing to the slide; the frames
// differ only where the composition resamples the picture once more.
TEST(GlassBallCanvasTest, ALayerWithACanvasLeavesTheBallInPlace) {
  InitialisePlayerRuntime();
  const nlohmann::ordered_json alone = testing::LoadExampleSceneJson("glassball");
  nlohmann::ordered_json withText = alone;
  nlohmann::ordered_json text =
      testing::LoadExampleSceneJson("statictext")["root"]["slides"][0]["layers"][0];
  ASSERT_EQ(text["class"], "DS_StaticTextConstructor");
  text["text"] = " ";
  withText["root"]["slides"][0]["layers"] = nlohmann::ordered_json::array({text});
  const auto play = [](const nlohmann::ordered_json& json, std::uint32_t* width) {
    SceneDocument document = DocumentFromJson(json);
    testing::SceneStage stage(document, 480, 270);
    EXPECT_TRUE(stage.Ready()) << stage.Error();
    if (!stage.Ready()) return gfx::Image{};
    SharedGlassBallTurn() = GlassBallTurn{};
    stage.Build();
    stage.Advance(25);
    const gfx::Image image = stage.DrawPictureUnderLayers(1);
    *width = stage.Show().slides.front()->light->width;
    return image;
  };
  std::uint32_t aloneWidth = 0, textWidth = 0;
  const gfx::Image reference = play(alone, &aloneWidth);
  const gfx::Image image = play(withText, &textWidth);
  EXPECT_EQ(textWidth, 480u);
  EXPECT_EQ(aloneWidth, 480u);
  EXPECT_LT(testing::DifferingFraction(image, reference, 24), 0.002);
}

// With no layer drawn into the slide, the flame light's haze reads the
// picture and the fire (drawn into a smaller canvas) itself in place of a
// composition of both: the frame is the composed one but for the fire's
// edges, a little softer.
TEST(FlameAloneTest, ReadingThePictureAndTheFireDrawsTheComposedFrame) {
  InitialisePlayerRuntime();
  SceneDocument document = DocumentFromJson(testing::LoadExampleSceneJson("flame"));
  testing::SceneStage stage(document, 1280, 720);
  ASSERT_TRUE(stage.Ready()) << stage.Error();
  stage.Build();
  stage.Advance(50);
  auto& flame = dynamic_cast<DS_FlameLight&>(*stage.Show().slides.front()->light);
  ASSERT_TRUE(flame.ReadsPictureWhenAlone());
  const gfx::Image alone = stage.Draw();
  const gfx::Image composed = stage.DrawPictureUnderLayers(1);
  // The fire's edges differ by more than a few levels at some pixels; fire
  // out of place would differ over whole tongues.
  EXPECT_LT(testing::DifferingFraction(alone, composed, 32), 0.02);
  EXPECT_LT(testing::DifferingFraction(alone, composed, 64), 0.005);
  // The fire is there.
  flame.showFlame.value = 0;
  EXPECT_GT(testing::DifferingFraction(alone, stage.Draw(), 32), 0.1);

  // Drawn straight to the target (no composition could begin, nothing
  // hidden), the picture and the fire stay as drawn: no haze reads the
  // picture over them.
  const gfx::Image withoutFire = stage.DrawPictureUnderLayers(0);
  flame.showFlame.value = 1;
  EXPECT_GT(testing::DifferingFraction(stage.DrawPictureUnderLayers(0), withoutFire, 32), 0.1);
}

// The built-in scene's underwater slide without its layers: the light reads
// its (opaque) picture as it would read the composition of it, so the show
// leaves the composing pass out and draws the composed frame, at a target
// smaller than the picture and at one larger.
TEST(UnderwaterAloneTest, ReadingThePictureDrawsTheComposedFrame) {
  InitialisePlayerRuntime();
  nlohmann::ordered_json json = testing::LoadExampleSceneJson("default");
  json["root"]["slides"][0]["layers"] = nlohmann::ordered_json::array();
  json["root"]["musicFiles"] = nlohmann::ordered_json::array();
  for (const auto& [width, height] : {std::pair{160, 100}, std::pair{1280, 720}}) {
    SceneDocument document = DocumentFromJson(json);
    testing::SceneStage stage(document, width, height);
    ASSERT_TRUE(stage.Ready()) << stage.Error();
    stage.Build();
    stage.Advance(50);
    auto& water = dynamic_cast<FakeUndervater&>(*stage.Show().slides.front()->light);
    ASSERT_TRUE(water.ReadsPictureWhenAlone());
    const gfx::Image alone = stage.Draw();
    const gfx::Image composed = stage.DrawPictureUnderLayers(1);
    EXPECT_LT(testing::DifferingFraction(alone, composed, 2), 0.002) << width;
    // The water moves: a second later the frame is another.
    stage.Advance(25);
    EXPECT_GT(testing::DifferingFraction(alone, stage.Draw(), 8), 0.05) << width;
  }
}

// The frames that leave out the picture pass's clear (a picture that fills
// the target, a light reading its picture alone) still write every pixel:
// the same frame drawn over a target filled with one colour or another is the
// same.
TEST(LeftOutClearTest, EveryPixelOfTheFrameIsWrittenWhateverTheTargetHeld) {
  InitialisePlayerRuntime();
  for (const char* kind : {"flame", "glassball", "default", "leaves", "explosion"}) {
    nlohmann::ordered_json json = testing::LoadExampleSceneJson(kind);
    json["root"]["musicFiles"] = nlohmann::ordered_json::array();
    if (std::string(kind) == "default")  // the underwater light alone
      json["root"]["slides"][0]["layers"] = nlohmann::ordered_json::array();
    SceneDocument document = testing::ExampleSceneDocument(json);
    testing::SceneStage stage(document, 160, 100);
    ASSERT_TRUE(stage.Ready()) << stage.Error();
    SharedGlassBallTurn() = GlassBallTurn{};
    stage.Build();
    stage.Advance(50);
    const auto over = [&](D3DCOLOR colour) {
      gfx::Device& device = stage.Device();
      device.BeginScene();
      device.Clear(gfx::ClearFlags::Target, colour, 1.0f, 0);
      device.EndScene();
      return stage.Draw();
    };
    const gfx::Image overGreen = over(0xFF00FF00), overRed = over(0xFFFF0000);
    EXPECT_EQ(testing::DifferingFraction(overGreen, overRed, 0), 0.0) << kind;
  }
}

}  // namespace
}  // namespace vistrello

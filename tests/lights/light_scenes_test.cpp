// The example scene of every light kind, read from its JSON form, built,
// advanced on a fixed clock and seed and drawn headless: compared with its
// reference picture, drawn again after a device loss, and written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

struct SceneCase {
  const char* kind;
  const char* className;
  int frames = 50;  // frames of 40 ms before the drawn one
};

nlohmann::ordered_json LoadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::ordered_json::parse(in);
}

std::string ScenePath(const SceneCase& c) {
  return std::string(VISTRELLO_SOURCE_DIR "/assets/scenes/") + c.kind + ".json";
}

class LightSceneTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }

  void SetUp() override {
    json = LoadJson(ScenePath(GetParam()));
    document = DocumentFromJson(json);
    ASSERT_EQ(document.root->slides.size(), 1u);
    std::string error;
    device = gfx::CreateHeadlessDevice(160, 100, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    deviceScope = std::make_unique<CurrentDeviceScope>(device.get());
    view.pictureMode = PictureMode::kFill;
    viewScope = std::make_unique<CurrentBackgroundViewScope>(&view);
    manager = std::make_unique<DS_DocResManager>();
    managerScope = std::make_unique<CurrentResourceManagerScope>(manager.get());
    manager->LoadSection(document.resources);
    crt::srand(2024);
    document.root->BuildSlides();
  }
  void TearDown() override {
    document = SceneDocument{};
    managerScope.reset();
    manager.reset();
    viewScope.reset();
    deviceScope.reset();
  }

  DS_SlideShow_Light& show() { return *document.root; }

  gfx::Image Draw() {
    device->BeginScene();
    show().Render(false);
    device->EndScene();
    return device->ReadRenderTarget(device->GetBackBuffer());
  }

  nlohmann::ordered_json json;
  SceneDocument document;
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> deviceScope;
  BackgroundView view;
  std::unique_ptr<CurrentBackgroundViewScope> viewScope;
  std::unique_ptr<DS_DocResManager> manager;
  std::unique_ptr<CurrentResourceManagerScope> managerScope;
};

TEST_P(LightSceneTest, RendersItsReferencePictureAndAgainAfterADeviceLoss) {
  const SceneCase& c = GetParam();
  DS_SlideContainer& slide = *show().slides.front();
  ASSERT_NE(slide.light.get(), nullptr);
  EXPECT_EQ(json["root"]["slides"][0]["light"]["class"], c.className);
  float t = 0.0f;
  for (int frame = 0; frame <= c.frames; ++frame) show().FrameMove(t = frame * 0.04f);
  const gfx::Image before = Draw();
  EXPECT_TRUE(
      testing::MatchesReference(before, std::string("tests/lights/reference/") + c.kind + ".png"));

  // The device is lost and reset between the two hooks, as the scene host
  // does it; the same scene time then draws the same picture.
  device->SimulateDeviceLoss();
  EXPECT_EQ(device->TestCooperativeLevel(), gfx::Result::DeviceLost);
  show().InvalidateDeviceObjects();
  ASSERT_EQ(device->Reset(160, 100), gfx::Result::Ok);
  show().InitDeviceObjects();
  show().FrameMove(t);
  const gfx::Image after = Draw();
  EXPECT_LT(testing::DifferingFraction(before, after, 12), 0.01);
}

TEST_P(LightSceneTest, JsonAndBinaryFormsAgree) {
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(DocumentFromJson(json));
  const SceneDocument read = LoadSceneDocumentFromBytes(bytes);
  EXPECT_EQ(DocumentToJson(read), json);
  EXPECT_EQ(WriteSceneDocument(read), bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LightSceneTest,
                         ::testing::Values(SceneCase{"flame", "DS_FlameLight"}),
                         [](const ::testing::TestParamInfo<SceneCase>& param) {
                           return std::string(param.param.kind);
                         });

}  // namespace
}  // namespace vistrello

// The layers' batched draw (all copies in one draw call, culled on the CPU) against the same
// copies drawn one by one through the light: the same pixels, with depth testing on (where the
// order of overlapping faces decides what shows) and off (where the blending order does).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "host/player_runtime.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "objects3d/array2d.h"
#include "objects3d/object_ctrl.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/scene_size.h"
#include "scene/slide.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

constexpr int kWidth = 320, kHeight = 200;

struct BatchCase {
  const char* kind;
  unsigned count;  // enough copies to overlap
  bool depth;
};

class MeshBatchTest : public ::testing::TestWithParam<BatchCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

TEST_P(MeshBatchTest, DrawsWhatTheCopyByCopyDrawDraws) {
  const BatchCase& c = GetParam();
  const std::filesystem::path path = std::filesystem::path(VISTRELLO_SOURCE_DIR "/assets/scenes") /
                                     (std::string(c.kind) + ".json");
  std::ifstream in(path);
  SceneDocument document = DocumentFromJson(nlohmann::ordered_json::parse(in), path.parent_path());
  std::string error;
  auto device = gfx::CreateHeadlessDevice(kWidth, kHeight, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  CurrentDeviceScope deviceScope(device.get());
  BackgroundView view;
  CurrentBackgroundViewScope viewScope(&view);
  DS_DocResManager manager;
  CurrentResourceManagerScope managerScope(&manager);
  manager.LoadSection(document.resources);
  PublishSceneSize(kWidth, kHeight);
  DS_2D_Light light;
  light.InitDeviceObjects();
  // A picture as large as the target: scene units are pixels.
  light.pictureQuad.Create();
  light.pictureQuad.SetPositions(kWidth, kHeight);
  light.pictureQuad.textureWidth = kWidth;
  light.pictureQuad.textureHeight = kHeight;
  view.pictureMode = PictureMode::kStretch;
  light.Resize(kWidth, kHeight);
  light.Update(0);

  crt::srand(7);
  DS_ABObj_Constructor& layer = *document.root->slides.front()->layers.front();
  std::unique_ptr<DS_ABObj> object = layer.CreateRenderObject();
  std::function<void()> oneByOne;
  if (auto* leaves = dynamic_cast<DS_3D_in_2D_array*>(object.get()); leaves != nullptr) {
    leaves->SetCount(c.count);
    oneByOne = [&light, leaves] { light.DrawMeshesTwoPass(leaves->group); };
  } else {
    auto& models = dynamic_cast<DS_3DObjArray&>(*object);
    models.SetCount(c.count);
    oneByOne = [&light, &models] {
      for (DS_MeshGroup& group : models.groups) light.DrawMeshes(group);
    };
  }
  for (int frame = 1; frame <= 30; ++frame) object->Update(static_cast<float>(frame) * 0.04f);

  const auto frame = [&](const std::function<void()>& draw) {
    device->BeginScene();
    device->SetRenderState(gfx::RenderState::ZEnable, c.depth ? 1 : 0);
    device->Clear(gfx::ClearFlags::Target | gfx::ClearFlags::ZBuffer, 0xFF204060, 1.0f, 0);
    draw();
    device->EndScene();
    return device->ReadRenderTarget(device->GetBackBuffer());
  };
  const gfx::Image empty = frame([] {});
  const gfx::Image expected = frame(oneByOne);
  const gfx::Image batched = frame([&] { object->Render(light); });
  EXPECT_GT(testing::DifferingFraction(empty, expected, 8), 0.1) << "the copies cover the frame";
  // Only rounding (the transforms are applied on the CPU) may move a few edge pixels.
  EXPECT_LT(testing::DifferingFraction(expected, batched, 8), 0.002);
  EXPECT_EQ(device->GetRenderState(gfx::RenderState::CullMode),
            static_cast<std::uint32_t>(gfx::Cull::None));
  PublishSceneSize(0.0f, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, MeshBatchTest,
    ::testing::Values(BatchCase{"leaves", 300, true}, BatchCase{"leaves", 300, false},
                      BatchCase{"butterflies", 30, true}, BatchCase{"butterflies", 30, false}),
    [](const ::testing::TestParamInfo<BatchCase>& param) {
      return std::string(param.param.kind) + (param.param.depth ? "_depth" : "_noDepth");
    });

}  // namespace
}  // namespace vistrello

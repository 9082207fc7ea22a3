// The example scene of every particle-system kind, read from its JSON form,
// built, advanced on a fixed clock and seed and drawn headless, compared with
// its reference picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "params/random.h"
#include "particles/particle_constructors.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/support/example_scene.h"
#include "tests/support/reference_image.h"
#include "tests/support/test_bmp.h"

namespace vistrello {
namespace {

// Loads a scene from JSON for each layer kind, builds it on a stage, advances it a fixed number of
// frames and compares the drawn picture with a stored one; a second test checks that the JSON and
// binary forms of the scene agree. Both take their kinds from the list at the end, where the kind
// selects the scene, the reference picture and the test's name. A separate test follows a picture
// stored in an old record into the resource manager.
struct SceneCase {
  const char* kind;
  const char* className;
  int frames = 50;  // frames of 40 ms before the drawn one
};

class ExampleSceneTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  // Runs once before the first case of the suite, not before each, so the cases share one runtime.
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

TEST_P(ExampleSceneTest, RendersItsReferencePicture) {
  const SceneCase& c = GetParam();
  const nlohmann::ordered_json json = testing::LoadExampleSceneJson(c.kind);
  EXPECT_EQ(json["root"]["slides"][0]["layers"][0]["class"], c.className);
  SceneDocument document = testing::ExampleSceneDocument(json);
  ASSERT_EQ(document.root->slides.size(), 1u);
  DS_SlideContainer& slide = *document.root->slides.front();
  ASSERT_EQ(slide.layers.size(), 1u);
  EXPECT_NE(dynamic_cast<DS_ParticleSystemCtrl*>(slide.layers.front().get()), nullptr);

  testing::SceneStage stage(document);
  ASSERT_TRUE(stage.Ready()) << stage.Error();
  stage.Build();
  // Build fills layerObjects, here with one object for the one layer. The size is checked first
  // because front() on an empty list is undefined.
  ASSERT_EQ(slide.layerObjects.size(), 1u);
  auto* sprites = dynamic_cast<DS_SpriteArrayObj*>(slide.layerObjects.front().get());
  ASSERT_NE(sprites, nullptr);
  EXPECT_NE(sprites->CurrentTexture(), nullptr) << "the sprite picture resolves";
  // 50 frames of 40 ms are 2 seconds. Another count gives another picture, so the count and the
  // reference belong together.
  stage.Advance(c.frames);
  EXPECT_TRUE(testing::MatchesReference(
      stage.Draw(), std::string("tests/particles/reference/") + c.kind + ".png"));
}

TEST_P(ExampleSceneTest, JsonAndBinaryFormsAgree) {
  testing::ExpectJsonAndBinaryFormsAgree(testing::LoadExampleSceneJson(GetParam().kind));
}

// A 24-bit BMP of w x h white pixels.
std::vector<std::uint8_t> WhiteBmp(int w, int h) {
  return testing::MakeBmp(w, h, [](int, int) { return 0xFFFFFFu; });
}

TEST(LegacyImageTest, PicturesOfAnOldRecordBecomeAnImageLinkOfTheManager) {
  std::string error;
  auto device = gfx::CreateHeadlessDevice(16, 16, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  CurrentDeviceScope deviceScope(device.get());
  DS_DocResManager manager;
  // Locals are destroyed in reverse order, so this scope ends before the manager it points to, and
  // the device scope before the device.
  CurrentResourceManagerScope managerScope(&manager);
  DS_SparkleConstructor layer;
  layer.spriteCount.value = 2;
  layer.spriteSize.value = 40;
  ResourceRecord picture;
  picture.data = WhiteBmp(8, 4);
  picture.sourcePath = u"C:\\pictures\\star.bmp";
  layer.legacyImages = {picture};
  ASSERT_TRUE(layer.spriteImage.name.empty());

  auto object = layer.CreateRenderObject();
  auto& sprites = static_cast<DS_SpriteArrayObj&>(*object);
  // The render object works on a clone of the layer, and it is the clone that changes: its old
  // picture goes over to the manager and a link name takes its place.
  auto& clone = static_cast<DS_SparkleConstructor&>(*object->owner);
  EXPECT_FALSE(clone.spriteImage.name.empty());
  EXPECT_TRUE(clone.legacyImages.empty());
  EXPECT_NE(sprites.CurrentTexture(), nullptr);
  // Height over width: 4 / 8 = 0.5.
  EXPECT_FLOAT_EQ(clone.imageAspect, 0.5f);
  // The particles take the picture's proportions.
  const Particle& p = *sprites.particles.front();
  EXPECT_FLOAT_EQ(p.halfHeight, 0.5f * p.halfWidth);
}

// The last argument names each case by its kind. Such names must be unique and made of letters,
// digits and underscores, so a kind with a dash would not do here.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExampleSceneTest,
    ::testing::Values(
        SceneCase{"flow", "DS_FlowConstructor"}, SceneCase{"rain", "DS_RainConstructor"},
        SceneCase{"fish", "DS_FishConstructor"}, SceneCase{"bird", "DS_BirdConstructor"},
        SceneCase{"ghost", "DS_GhostConstructor"}, SceneCase{"fog", "DS_FogConstructor"},
        SceneCase{"sparkle", "DS_SparkleConstructor"}, SceneCase{"godray", "DS_GodRayConstructor"},
        SceneCase{"lighting", "DS_LightingConstructor", 2},
        SceneCase{"grass", "DS_GrassConstructor"}, SceneCase{"statobj", "DS_StatObjConstructor"},
        SceneCase{"flower", "DS_FlowerConstructor"},
        SceneCase{"discharge", "DS_DischargeConstructor"}),
    [](const ::testing::TestParamInfo<SceneCase>& param) { return std::string(param.param.kind); });

}  // namespace
}  // namespace vistrello

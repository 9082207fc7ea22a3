// The example scene of every generator kind, read from its JSON form (the
// pictures it names travel with the document), built, advanced on a fixed
// clock and seed and drawn headless, compared with its reference picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generators/generator_base.h"
#include "host/player_runtime.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/support/example_scene.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

// The kind does triple duty as the scene to load, the base name of the reference picture and the
// test's name, so renaming one means renaming the files too.
struct SceneCase {
  const char* kind;
  const char* className;
  float seconds = 3.0f;  // scene time of the drawn frame
};

class GeneratorSceneTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  // Runs once before the first scene of the suite, so all the cases share one initialised runtime.
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

SceneDocument LoadScene(const char* kind) {
  // The directory is joined to a path fixed at build time, so the tests don't depend on the
  // working directory.
  return DocumentFromJson(testing::LoadExampleSceneJson(kind),
                          std::string(VISTRELLO_SOURCE_DIR "/assets/scenes"));
}

TEST_P(GeneratorSceneTest, RendersItsReferencePicture) {
  const SceneCase& c = GetParam();
  SceneDocument document = LoadScene(c.kind);
  // Each example scene must hold exactly one slide with one layer, so the picture shows nothing
  // but the generator under test.
  ASSERT_EQ(document.root->slides.size(), 1u);
  DS_SlideContainer& slide = *document.root->slides.front();
  ASSERT_EQ(slide.layers.size(), 1u);
  auto* generator = dynamic_cast<DS_ParticleGenerator*>(slide.layers.front().get());
  ASSERT_NE(generator, nullptr);

  testing::SceneStage stage(document);
  ASSERT_TRUE(stage.Ready()) << stage.Error();
  stage.Build();
  // The slide belongs to the document loaded above, so finding the object here shows that the
  // stage builds into that document rather than into a copy.
  ASSERT_EQ(slide.layerObjects.size(), 1u);
  // Time is turned into a whole number of 0.04 second steps: 3 seconds give 75 and 1 second gives
  // 25. Changing a case's time or the step changes the frame drawn, and its reference picture has
  // to match.
  stage.Advance(static_cast<int>(c.seconds / 0.04f));
  EXPECT_TRUE(testing::MatchesReference(
      stage.Draw(), std::string("tests/generators/reference/") + c.kind + ".png"));
}

TEST_P(GeneratorSceneTest, BinaryFormReadsBackToTheSameBytes) {
  // The JSON scene is the starting point, and its first binary form becomes the expected result
  // for the second.
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(LoadScene(GetParam().kind));
  const SceneDocument read = LoadSceneDocumentFromBytes(bytes);
  EXPECT_EQ(WriteSceneDocument(read), bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GeneratorSceneTest,
                         ::testing::Values(SceneCase{"custom_air_brush", "DS_CustomAirBrush"},
                                           SceneCase{"twinkling_stars", "DS_TwinklingStars"},
                                           SceneCase{"bling", "DS_Bling", 1.0f},
                                           SceneCase{"falling_stars", "DS_FallingStars", 5.0f},
                                           SceneCase{"fireworks", "DS_FireworkSimple", 4.0f},
                                           SceneCase{"smoke", "DS_Smoke"},
                                           SceneCase{"plant", "DS_Plant"},
                                           SceneCase{"radial_rays", "DS_RadialRays"},
                                           SceneCase{"lightning", "DS_LightningGN", 1.0f},
                                           SceneCase{"static_animation", "DS_StaticAnimation"},
                                           SceneCase{"brown_animation", "DS_BrownAnimation"},
                                           SceneCase{"path_animation", "DS_PathAnimtion"}),
                         [](const ::testing::TestParamInfo<SceneCase>& param) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique within the suite, so a new kind has to follow the same
                           // pattern.
                           return std::string(param.param.kind);
                         });

}  // namespace
}  // namespace vistrello

/*
 * Loads the example scenes from the source tree, checks that their JSON and binary forms agree,
 * and plays them on a headless device. A stage makes its device, view and resource manager current
 * when it is constructed; after that the calls go Build, Advance, then one of the draw methods,
 * which read the frame back as an image.
 */
#include "tests/support/example_scene.h"

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <vector>

#include "lights/light_base.h"
#include "params/random.h"
#include "scene/slide.h"

namespace vistrello::testing {

std::string ExampleScenePath(std::string_view kind) {
  return std::string(VISTRELLO_SOURCE_DIR "/assets/scenes/") + std::string(kind) + ".json";
}

SceneDocument ExampleSceneDocument(const nlohmann::ordered_json& json) {
  // Pictures an example carries are named relative to the scenes' folder.
  return DocumentFromJson(json, std::string(VISTRELLO_SOURCE_DIR "/assets/scenes"));
}

// A file that cannot be opened reads as empty input, so parse throws instead of returning an empty
// tree.
nlohmann::ordered_json LoadExampleSceneJson(std::string_view kind) {
  std::ifstream in(ExampleScenePath(kind));
  return nlohmann::ordered_json::parse(in);
}

void ExpectJsonAndBinaryFormsAgree(const nlohmann::ordered_json& json) {
  const SceneDocument document = ExampleSceneDocument(json);
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(document);
  const SceneDocument read = LoadSceneDocumentFromBytes(bytes);
  // A picture named by its file is carried in the document: written back, its
  // record holds the picture's bytes instead of the file's name.
  const bool namesFiles = json.dump().find("\"file\":") != std::string::npos;
  EXPECT_EQ(DocumentToJson(read), namesFiles ? DocumentToJson(document) : json);
  EXPECT_EQ(WriteSceneDocument(read), bytes);
}

// The members are initialised in the order of their declaration, which matters here: error_ exists
// before its address is passed on, and each object before the scope that points to it. Destruction
// runs backwards, so each scope ends before its object does. The document is held by reference and
// must outlive the stage.
SceneStage::SceneStage(SceneDocument& document, int width, int height)
    : document_(document),
      device_(gfx::CreateHeadlessDevice(static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height), {}, &error_)),
      deviceScope_(device_.get()),
      viewScope_(&view_),
      managerScope_(&manager_) {
  view_.pictureMode = PictureMode::kFill;
  manager_.LoadSection(document_.resources);
}

void SceneStage::Build(std::uint32_t seed) {
  // Seeding comes first so that random numbers drawn while the slides are built repeat from run to
  // run.
  crt::srand(seed);
  Show().BuildSlides();
}

void SceneStage::Advance(int frames, float step) {
  // The time is computed from the frame number, not summed, so rounding errors do not pile up.
  // Advance(25) makes 26 calls, from 0 to 1 second; a second Advance starts again at 0.
  for (int frame = 0; frame <= frames; ++frame) Show().FrameMove(static_cast<float>(frame) * step);
}

gfx::Image SceneStage::Draw() {
  device_->BeginScene();
  Show().Render(false);
  device_->EndScene();
  return device_->ReadRenderTarget(device_->GetBackBuffer());
}

// Needs a show whose slides are already built, since it takes the first one without checking.
gfx::Image SceneStage::DrawPictureUnderLayers(int compositions) {
  DS_SlideContainer& slide = *Show().slides.front();
  DS_2D_Light& light = *slide.light;
  device_->BeginScene();
  if (compositions > 0) light.BeginComposition();
  light.RenderPicture(false);
  light.RenderLayers(compositions, std::span<const SharedRef<DS_ABObj>>(slide.layerObjects));
  light.RenderBackground(false);
  device_->EndScene();
  return device_->ReadRenderTarget(device_->GetBackBuffer());
}

}  // namespace vistrello::testing

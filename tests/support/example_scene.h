// The example scenes of assets/scenes as the rendering tests use them: read
// from their JSON form, and played headless on a fixed clock and seed.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lights/background_view.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide_show.h"

namespace vistrello::testing {

// assets/scenes/<kind>.json in the source tree.
std::string ExampleScenePath(std::string_view kind);
nlohmann::ordered_json LoadExampleSceneJson(std::string_view kind);
// The document of an example's JSON, its pictures read from the scenes' folder.
SceneDocument ExampleSceneDocument(const nlohmann::ordered_json& json);

// The JSON form written as a document and read back gives the same JSON, and
// writing that again gives the same bytes.
void ExpectJsonAndBinaryFormsAgree(const nlohmann::ordered_json& json);

// A headless device of width x height made current for one scene document,
// with a background view filling the picture and the document's resources
// loaded in a current resource manager. The scopes end with the stage.
class SceneStage {
 public:
  explicit SceneStage(SceneDocument& document, int width = 160, int height = 100);
  SceneStage(const SceneStage&) = delete;
  SceneStage& operator=(const SceneStage&) = delete;

  // False when no device could be made; Error() says why.
  bool Ready() const { return device_ != nullptr; }
  const std::string& Error() const { return error_; }
  gfx::Device& Device() { return *device_; }
  DS_DocResManager& Manager() { return manager_; }
  DS_SlideShow_Light& Show() { return *document_.root; }

  // Seeds the random sequence and builds the slides.
  void Build(std::uint32_t seed = 2024);
  // Moves the show through frames 0..frames (inclusive), `step` seconds apart.
  void Advance(int frames, float step = 0.04f);
  // Draws one frame of the show and reads the back buffer.
  gfx::Image Draw();
  // The same frame of the first slide drawn without the show's shortcuts: the
  // picture under its layers always, and through a composition of the scene
  // for the `compositions` layers that sample it (0: none).
  gfx::Image DrawPictureUnderLayers(int compositions);

 private:
  SceneDocument& document_;
  std::string error_;
  std::unique_ptr<gfx::Device> device_;
  CurrentDeviceScope deviceScope_;
  BackgroundView view_;
  CurrentBackgroundViewScope viewScope_;
  DS_DocResManager manager_;
  CurrentResourceManagerScope managerScope_;
};

}  // namespace vistrello::testing

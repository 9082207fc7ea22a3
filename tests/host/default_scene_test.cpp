// The player's built-in scene, as a user first sees it: an underwater slide
// with rising bubbles, played on a fixed clock and seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

constexpr float kFrameStep = 0.04f;

TEST(DefaultScene, BubblesRiseAndTheWaterMovesAsTheReferencesShow) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(160, 100, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  SceneHostSources sources;  // the built-in document
  sources.prepareMusicFiles = false;
  sources.picturePosition = [] { return 2u; };

  crt::srand(1);
  gfx::Image early, late;
  {
    SceneHost host(std::move(sources));
    RunUnitFrame(host, 0, *device, 0.0f);  // the splash
    RunUnitFrame(host, 0, *device, 0.0f);  // loading
    ASSERT_TRUE(host.unit(0).loaded);
    for (int frame = 1; frame <= 125; ++frame) {
      RunUnitFrame(host, 0, *device, static_cast<float>(frame) * kFrameStep);
      if (frame == 12 || frame == 125) {
        gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
        (frame == 12 ? early : late) = std::move(image);
      }
    }
  }
  SetCurrentDevice(nullptr);

  EXPECT_TRUE(testing::MatchesReference(early, "tests/host/reference/default_scene_0.5s.png"));
  EXPECT_TRUE(testing::MatchesReference(late, "tests/host/reference/default_scene_5s.png"));
  // Between the two, bubbles have moved and the water has distorted the
  // picture differently: a good share of the frame changes.
  EXPECT_GT(testing::DifferingFraction(early, late, 24), 0.05);
}

}  // namespace
}  // namespace vistrello

// A headless scene for drawing effect layers: a device, a background view, a
// resource manager with the built-in library, and a plain light as renderer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builtin/builtin_library.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "lights/light_image.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "resources/resource_library.h"
#include "tests/support/pixels.h"

namespace vistrello::testing {

// A texture of w x h pixels filled by `colour(x, y)` (ARGB).
template <class Colour>
std::shared_ptr<gfx::Texture> MakeTexture(gfx::Device& device, std::uint32_t w, std::uint32_t h,
                                          Colour&& colour) {
  auto texture = device.CreateTexture(w, h, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
  gfx::LockedRect rect = texture->LockRect(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(rect.bits) +
                                                 static_cast<std::ptrdiff_t>(y) * rect.pitch);
    for (std::uint32_t x = 0; x < w; ++x) row[x] = colour(x, y);
  }
  texture->UnlockRect(0);
  return texture;
}

// RGB of a pixel as 0xRRGGBB.
inline std::uint32_t Rgb(const gfx::Image& image, int x, int y) {
  return testing::PixelRgb(image, x, y);
}

inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 10) {
  return testing::RgbNear(a, b, tolerance);
}

class EffectScene : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWidth = 160, kHeight = 100;

  void SetUp() override {
    InstallBuiltInResourceLibrary();
    InstallLibraryResolver();
    std::string error;
    device = gfx::CreateHeadlessDevice(kWidth, kHeight, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    deviceScope = std::make_unique<CurrentDeviceScope>(device.get());
    view.pictureMode = PictureMode::kStretch;
    viewScope = std::make_unique<CurrentBackgroundViewScope>(&view);
    manager = std::make_unique<DS_DocResManager>();
    managerScope = std::make_unique<CurrentResourceManagerScope>(manager.get());
  }
  void TearDown() override {
    SetLightImageResolver(nullptr);
    light.reset();
    managerScope.reset();
    manager.reset();
    viewScope.reset();
    deviceScope.reset();
  }

  // Takes `light_` as the slide's light and sizes it to the target.
  void UseLight(std::unique_ptr<DS_2D_Light> light_) {
    light = std::move(light_);
    light->InitDeviceObjects();
    light->RestoreDeviceObjects();
    light->Resize(kWidth, kHeight);
  }

  gfx::Image ReadTarget() { return device->ReadRenderTarget(device->GetBackBuffer()); }

  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> deviceScope;
  BackgroundView view;
  std::unique_ptr<CurrentBackgroundViewScope> viewScope;
  std::unique_ptr<DS_DocResManager> manager;
  std::unique_ptr<CurrentResourceManagerScope> managerScope;
  std::unique_ptr<DS_2D_Light> light;
};

// Each component of `actual` within `tolerance` of `expected`.
inline void ExpectFloats(const std::vector<float>& actual, std::vector<float> expected,
                         float tolerance = 1e-4f) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

}  // namespace vistrello::testing

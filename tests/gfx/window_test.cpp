// The window device, on SDL's offscreen video driver (EGL, no display needed).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/gfx/device.h"

namespace vistrello::gfx {
namespace {

TEST(WindowDeviceTest, RendersAndPresentsOnAnSdlWindow) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window =
      SDL_CreateWindow("vistrello", 0, 0, 40, 30, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    std::string error;
    auto device = CreateWindowDevice(window, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().width, 40u);
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().height, 30u);
    ASSERT_EQ(device->Clear(ClearFlags::Target, 0xff00ff00, 1, 0), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
    const Image image = device->ReadRenderTarget(device->GetBackBuffer());
    ASSERT_EQ(image.width, 40);
    EXPECT_EQ(image.rgba[1], 0xff);
    // Reset with no size takes the window's size.
    ASSERT_EQ(device->Reset(0, 0), Result::Ok);
    EXPECT_EQ(device->GetBackBuffer()->GetDesc().width, 40u);
  }
  // Neither the window nor SDL is torn down: that unloads the GL driver, and
  // what Mesa's driver never frees would then be reported as leaks of an
  // unknown module under the leak checker.
}

}  // namespace
}  // namespace vistrello::gfx

// The window device, on SDL's offscreen video driver (EGL, no display needed).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/gfx/device.h"
#include "tests/gfx/gfx_test_util.h"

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

namespace vistrello::gfx::testing {
namespace {

// The back buffer of a window device is drawn straight into the window's
// bottom-up framebuffer; every draw must land on the same pixels as on a
// texture back buffer.
class WindowAgreementTest : public DeviceTest, public ::testing::WithParamInterface<Format> {
 public:
  void SetUp() override {}

  // Frames of 2D draws (viewport, scissor, culling, edges on pixel centres,
  // blending, partial clears), one that needs the depth buffer half-way
  // through, and reads before and after Present.
  std::vector<Image> DrawFrames() {
    std::vector<Image> frames;
    State(RenderState::Lighting, 0);
    State(RenderState::ZEnable, 0);
    std::vector<std::uint32_t> texels(16);
    for (std::uint32_t i = 0; i < 16; ++i) texels[i] = 0xff000000u | (i * 0x100F11u);
    auto texture = MakeTexture(4, 4, texels);
    Sampler(0, SamplerState::MinFilter, U(TextureFilter::Linear));
    Sampler(0, SamplerState::MagFilter, U(TextureFilter::Linear));
    ClearAll(0xff203040);
    EXPECT_EQ(device->SetTexture(0, texture), Result::Ok);
    EXPECT_EQ(DrawTexturedQuad(-0.9f, 0.8f, 0.3f, -0.2f), Result::Ok);
    EXPECT_EQ(device->SetTexture(0, nullptr), Result::Ok);
    // One triangle each way round; the default culling keeps the clockwise one.
    EXPECT_EQ(Draw(FVF::XYZRHW | FVF::Diffuse, PrimitiveType::TriangleList,
                   {30, 2,  0.5f, 1, C(0xffff0000), 45, 2,  0.5f, 1, C(0xffff0000),
                    30, 17, 0.5f, 1, C(0xffff0000), 32, 20, 0.5f, 1, C(0xff00ff00),
                    32, 35, 0.5f, 1, C(0xff00ff00), 47, 20, 0.5f, 1, C(0xff00ff00)},
                   2),
              Result::Ok);
    EXPECT_EQ(device->SetViewport({5, 7, 20, 13, 0, 1}), Result::Ok);
    EXPECT_EQ(DrawColorQuad(-0.5f, 1, 1, -1, 0xff00ffff), Result::Ok);
    EXPECT_EQ(device->SetViewport({0, 0, 48, 40, 0, 1}), Result::Ok);
    State(RenderState::ScissorTestEnable, 1);
    EXPECT_EQ(device->SetScissorRect({3, 20, 30, 33}), Result::Ok);
    State(RenderState::AlphaBlendEnable, 1);
    State(RenderState::SrcBlend, U(Blend::SrcAlpha));
    State(RenderState::DestBlend, U(Blend::InvSrcAlpha));
    EXPECT_EQ(DrawRhwQuad(0, 15, 40, 38, 0x80ff8000), Result::Ok);
    State(RenderState::AlphaBlendEnable, 0);
    EXPECT_EQ(device->SetScissorRect({10, 30, 14, 39}), Result::Ok);
    EXPECT_EQ(device->Clear(ClearFlags::Target, 0xffffffff, 1, 0), Result::Ok);
    State(RenderState::ScissorTestEnable, 0);
    // Edges through pixel centres, shared by two triangles.
    EXPECT_EQ(Draw(FVF::XYZRHW | FVF::Diffuse, PrimitiveType::TriangleList,
                   {36, 24, 0.5f, 1, C(0xff0000ff), 44, 24, 0.5f, 1, C(0xff0000ff),
                    40, 28, 0.5f, 1, C(0xff0000ff), 40, 28, 0.5f, 1, C(0xffffff00),
                    44, 32, 0.5f, 1, C(0xffffff00), 36, 32, 0.5f, 1, C(0xffffff00)},
                   2),
              Result::Ok);
    frames.push_back(Read());
    EXPECT_EQ(DrawRhwQuad(1, 1, 6, 6, 0xffff00ff), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
    frames.push_back(Read());
    // Next frame: 2D, then a draw that tests depth, then 2D again.
    ClearAll(0xff000000);
    EXPECT_EQ(DrawRhwQuad(2, 2, 20, 20, 0xff808080), Result::Ok);
    State(RenderState::ZEnable, 1);
    EXPECT_EQ(DrawColorQuad(-0.5f, 0.5f, 0.5f, -0.5f, 0xff00ff00, 0.25f), Result::Ok);
    EXPECT_EQ(DrawColorQuad(-1, 1, 0, 0, 0xffff0000, 0.75f), Result::Ok);
    State(RenderState::ZEnable, 0);
    EXPECT_EQ(DrawRhwQuad(30, 30, 46, 38, 0xff0000ff), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
    frames.push_back(Read());
    // And one more frame after it, 2D only.
    ClearAll(0xff102030);
    EXPECT_EQ(DrawRhwQuad(10, 10, 30, 25, 0xffc0c000), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
    EXPECT_EQ(DrawRhwQuad(12, 12, 14, 14, 0xff00c0c0), Result::Ok);
    EXPECT_EQ(device->Present(), Result::Ok);
    frames.push_back(Read());
    return frames;
  }
};

TEST_P(WindowAgreementTest, DrawsTheSamePixelsAsATextureBackBuffer) {
  DeviceOptions options;
  options.backBufferFormat = GetParam();
  MakeDevice(48, 40, options);
  const std::vector<Image> expected = DrawFrames();
  if (HasFatalFailure()) return;
  buffers.clear();
  device.reset();
  SDL_Window* window = TestWindow(48, 40);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  std::string error;
  device = CreateWindowDevice(window, options, &error);
  ASSERT_NE(device, nullptr) << error;
  const std::vector<Image> got = DrawFrames();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t f = 0; f < got.size(); ++f) {
    ASSERT_EQ(got[f].width, 48);
    ASSERT_EQ(got[f].height, 40);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 48; ++x) {
        if (Argb(got[f], x, y) != Argb(expected[f], x, y)) {
          if (differing++ == 0) firstX = x, firstY = y;
        }
      }
    }
    EXPECT_EQ(differing, 0) << "frame " << f << ", first at " << firstX << "," << firstY << ": "
                            << std::hex << Argb(got[f], firstX, firstY) << " instead of "
                            << Argb(expected[f], firstX, firstY);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WindowAgreementTest,
                         ::testing::Values(Format::A8R8G8B8, Format::X8R8G8B8), [](const auto& p) {
                           return std::string(p.param == Format::X8R8G8B8 ? "X8" : "A8");
                         });

}  // namespace
}  // namespace vistrello::gfx::testing

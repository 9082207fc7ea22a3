// Shared set-up for the device tests: a headless device, vertex building and
// pixel probes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

struct SDL_Window;

namespace vistrello::gfx::testing {

// With VISTRELLO_GFX_TEST_DEVICE=window every DeviceTest draws through a window
// device (SDL's offscreen driver: an EGL pbuffer as the window's framebuffer),
// so the same expectations hold the back buffer drawn in place.
bool DevicesDrawIntoWindows();
// A fresh hidden window of that size; the previous one goes away.
SDL_Window* TestWindow(std::uint32_t width, std::uint32_t height);

// One 32-bit vertex word: floats and D3DCOLORs mixed as the FVF lays them out.
struct Word {
  std::uint32_t bits;
  Word(float f) { std::memcpy(&bits, &f, 4); }     // NOLINT: implicit on purpose
  Word(double d) : Word(static_cast<float>(d)) {}  // NOLINT
  Word(int i) : Word(static_cast<float>(i)) {}     // NOLINT
  static Word Color(std::uint32_t argb) {
    Word w(0.0f);
    w.bits = argb;
    return w;
  }
};
inline Word C(std::uint32_t argb) { return Word::Color(argb); }

// Pixel probe: 0xAARRGGBB of an RGBA image.
std::uint32_t Argb(const Image& image, int x, int y);
// Channel-wise comparison of the RGB (and, with withAlpha, A) bytes.
::testing::AssertionResult NearColor(std::uint32_t actual, std::uint32_t expected, int tolerance,
                                     bool withAlpha = false);

class DeviceTest : public ::testing::Test {
 public:
  void SetUp() override { MakeDevice(64, 64); }
  void MakeDevice(std::uint32_t width, std::uint32_t height, const DeviceOptions& options = {});

  // Uploads the words into a fresh vertex buffer, binds it with the FVF's
  // stride and draws `primitives` primitives.
  Result Draw(std::uint32_t fvf, PrimitiveType type, const std::vector<Word>& words,
              std::uint32_t primitives);
  // A strip quad over the NDC rectangle (x0,y0)-(x1,y1) with one diffuse colour.
  Result DrawColorQuad(float x0, float y0, float x1, float y1, std::uint32_t argb, float z = 0.5f);
  // A strip quad with XYZ|DIFFUSE|TEX1, uv 0..1 (v = 0 at the top).
  Result DrawTexturedQuad(float x0, float y0, float x1, float y1, std::uint32_t argb = 0xFFFFFFFF,
                          float z = 0.5f);
  // A pre-transformed (XYZRHW|DIFFUSE|TEX1) quad from (x0,y0) to (x1,y1) in pixels.
  Result DrawRhwQuad(float x0, float y0, float x1, float y1, std::uint32_t argb, float u0 = 0,
                     float v0 = 0, float u1 = 1, float v1 = 1, float z = 0.5f, float rhw = 1.0f);
  void ClearAll(std::uint32_t argb);
  Image Read();
  std::uint32_t Probe(int x, int y) { return Argb(Read(), x, y); }
  // Texture from ARGB texels (rows top first) in A8R8G8B8 (or X8R8G8B8).
  std::shared_ptr<Texture> MakeTexture(std::uint32_t width, std::uint32_t height,
                                       const std::vector<std::uint32_t>& argb,
                                       Format format = Format::A8R8G8B8);
  // Texture from raw texel bytes in any format (level 0).
  std::shared_ptr<Texture> MakeRawTexture(std::uint32_t width, std::uint32_t height, Format format,
                                          const void* bytes, std::size_t size);
  void Stage(std::uint32_t stage, TextureStageState state, std::uint32_t value) {
    ASSERT_EQ(device->SetTextureStageState(stage, state, value), Result::Ok);
  }
  void Sampler(std::uint32_t sampler, SamplerState state, std::uint32_t value) {
    ASSERT_EQ(device->SetSamplerState(sampler, state, value), Result::Ok);
  }
  void State(RenderState state, std::uint32_t value) {
    ASSERT_EQ(device->SetRenderState(state, value), Result::Ok);
  }

  std::unique_ptr<Device> device;
  std::vector<std::shared_ptr<VertexBuffer>> buffers;  // kept until the test ends
};

template <typename E>
std::uint32_t U(E e) {
  return static_cast<std::uint32_t>(e);
}

}  // namespace vistrello::gfx::testing

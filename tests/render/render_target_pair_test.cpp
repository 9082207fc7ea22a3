/*
 * Exercises a pair of render-target textures against a headless device, checking both the device
 * bindings and the pixels that end up in each texture. A test usually sizes the pair with Create,
 * calls Begin to bind the current texture, clears or draws through the device, and calls End to
 * put the earlier target and depth surface back. Swap belongs between Begin and End: it hands back
 * the texture just drawn and binds the other one. Colours are checked by reading a surface back
 * and picking out one pixel.
 */
#include "render/render_target_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vistrello {
namespace {

namespace ClearFlags = gfx::ClearFlags;
using gfx::Format;
using gfx::Pool;

// Larger than the 8 and 16 pixel pairs used below, so a width read from the viewport or target
// tells which one is bound.
constexpr std::uint32_t kSize = 32;

// Channels are int rather than bytes so that -1 can mark a failed read.
struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// GoogleTest finds this by argument lookup and prints colours with it when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

class RenderTargetPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = gfx::CreateHeadlessDevice(kSize, kSize, {}, &error);
    // A fatal failure in SetUp keeps the test body from running, so the tests use device_ without
    // checking it.
    ASSERT_TRUE(device_) << "no headless device: " << error;
  }

  // Rows are read as tightly packed, four bytes per pixel: (3, 3) in an 8 wide image starts at
  // byte (3 * 8 + 3) * 4 = 108. A read that comes back too short gives -1 in every channel, which
  // equals no real colour.
  Rgba PixelOf(const std::shared_ptr<gfx::Surface>& surface, int x, int y) {
    const gfx::Image image = device_->ReadRenderTarget(surface);
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    if (image.rgba.size() < i + 4) return {-1, -1, -1, -1};
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
  }
  Rgba PixelOf(const std::shared_ptr<gfx::Texture>& texture, int x, int y) {
    return PixelOf(texture->GetSurfaceLevel(0), x, y);
  }

  // Each test gets a new fixture and so a new device. Pairs take it as a raw pointer; being locals
  // of the test body, they are destroyed before it.
  std::unique_ptr<gfx::Device> device_;
};

TEST_F(RenderTargetPairTest, CreateMakesTwoTargetTextures) {
  RenderTargetPair pair(device_.get());
  pair.Create(16, 8);
  ASSERT_TRUE(pair.current());
  EXPECT_EQ(pair.current(), pair.texture(0));  // a new pair starts with the first texture
  EXPECT_NE(pair.texture(0), pair.texture(1));
  EXPECT_EQ(pair.width(), 16u);
  EXPECT_EQ(pair.height(), 8u);
  for (int i = 0; i < 2; ++i) {
    const auto& t = pair.texture(i);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Levels(), 1u);
    EXPECT_EQ(t->Format(), Format::A8R8G8B8);
    EXPECT_EQ(t->Pool(), Pool::Default);
    EXPECT_EQ(t->Usage() & gfx::Usage::RenderTarget, gfx::Usage::RenderTarget);
  }
}

TEST_F(RenderTargetPairTest, ZeroSizeLeavesNoTextures) {
  RenderTargetPair pair(device_.get());
  pair.Create(0, 8);
  EXPECT_FALSE(pair.current());
  EXPECT_FALSE(pair.texture(0));
  // Real textures must exist first, or the zero height below would have nothing to release.
  pair.Create(8, 8);
  ASSERT_TRUE(pair.current());
  pair.Create(8, 0);  // a zero size releases what was there
  EXPECT_FALSE(pair.current());
  EXPECT_FALSE(pair.texture(1));

  // Without textures Begin, Swap and End leave the device as it was.
  const auto target = device_->GetRenderTarget(0);
  pair.Begin();
  EXPECT_EQ(pair.Swap(), nullptr);
  pair.End();
  EXPECT_EQ(device_->GetRenderTarget(0), target);
}

TEST_F(RenderTargetPairTest, BeginAndEndRestoreTargetAndDepth) {
  RenderTargetPair pair(device_.get());
  pair.Create(16, 16);
  const auto back = device_->GetRenderTarget(0);
  const auto depth = device_->GetDepthStencilSurface();
  // Both must be non-null, otherwise the comparisons after End could pass with nothing restored.
  ASSERT_TRUE(back);
  ASSERT_TRUE(depth);

  pair.Begin();
  const auto bound = device_->GetRenderTarget(0);
  ASSERT_TRUE(bound);
  EXPECT_NE(bound, back);
  EXPECT_EQ(bound->GetDesc().width, 16u);
  EXPECT_EQ(device_->GetDepthStencilSurface(), nullptr);
  EXPECT_EQ(device_->GetViewport().width, 16u);  // a new target resets the viewport
  // A z clear with no depth surface bound fails and clears nothing.
  EXPECT_NE(device_->Clear(ClearFlags::ZBuffer, 0, 1.0f, 0), gfx::Result::Ok);
  pair.End();

  EXPECT_EQ(device_->GetRenderTarget(0), back);
  EXPECT_EQ(device_->GetDepthStencilSurface(), depth);
  EXPECT_EQ(device_->GetViewport().width, kSize);
}

TEST_F(RenderTargetPairTest, SwapPingPongs) {
  RenderTargetPair pair(device_.get());
  pair.Create(8, 8);
  // Held as copies, so they keep naming the same textures while current() alternates.
  const auto first = pair.texture(0);
  const auto second = pair.texture(1);
  pair.Begin();
  device_->Clear(ClearFlags::Target, 0xFFFF0000u, 1.0f, 0);  // red into the first

  const auto finished1 = pair.Swap();
  EXPECT_EQ(finished1, first);
  EXPECT_EQ(pair.current(), second);
  EXPECT_EQ(pair.index(), 1);
  EXPECT_EQ(device_->GetRenderTarget(0)->GetDesc().width, 8u);
  EXPECT_EQ(PixelOf(second, 3, 3), (Rgba{0, 0, 0, 255}));    // Swap clears opaque black
  device_->Clear(ClearFlags::Target, 0x8000FF00u, 1.0f, 0);  // half-transparent green

  const auto finished2 = pair.Swap();
  EXPECT_EQ(finished2, second);  // the texture the first Swap cleared
  EXPECT_EQ(pair.current(), first);
  EXPECT_EQ(pair.index(), 0);
  pair.End();

  EXPECT_EQ(PixelOf(first, 0, 0), (Rgba{0, 0, 0, 255}));  // cleared by the second Swap
  // 0x8000FF00 is laid out as alpha, red, green, blue, so alpha 0x80 reads back as 128 and green
  // as 255.
  EXPECT_EQ(PixelOf(second, 7, 7), (Rgba{0, 255, 0, 128}));
  // Reading does not disturb the contents.
  EXPECT_EQ(PixelOf(second, 7, 7), (Rgba{0, 255, 0, 128}));
}

TEST_F(RenderTargetPairTest, ContentsSurviveAndSampleTopRowFirst) {
  RenderTargetPair pair(device_.get());
  pair.Create(kSize, kSize);
  pair.Begin();
  device_->Clear(ClearFlags::Target, 0xFF0000FFu, 1.0f, 0);  // blue
  // Clear is confined to the viewport, so rows 0 to 15 turn red and 16 to 31 stay blue. This has
  // to follow Begin, because binding a target resets the viewport.
  gfx::Viewport top{0, 0, kSize, kSize / 2, 0, 1};
  device_->SetViewport(top);
  device_->Clear(ClearFlags::Target, 0xFFFF0000u, 1.0f, 0);  // red top half
  pair.End();

  // Draw the texture over the whole back buffer with a pre-transformed quad.
  struct V {
    float x, y, z, rhw, u, v;
  };
  // The half-pixel shift lines texels up with pixels whose centres lie on whole coordinates. The
  // quad runs from -0.5 to 31.5, so pixel 5 samples u = 5.5 / 32, the centre of texel 5.
  const float e = kSize - 0.5f;
  const V quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                     {e, -0.5f, 0, 1, 1, 0},
                     {-0.5f, e, 0, 1, 0, 1},
                     {e, e, 0, 1, 1, 1}};
  auto vb = device_->CreateVertexBuffer(sizeof quad, gfx::Usage::WriteOnly,
                                        gfx::FVF::XYZRHW | gfx::FVF::Tex1, Pool::Managed);
  ASSERT_TRUE(vb);
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &data), gfx::Result::Ok);
  std::memcpy(data, quad, sizeof quad);
  vb->Unlock();
  // Green is neither expected colour, so a draw that covers nothing fails the checks.
  device_->Clear(ClearFlags::Target | ClearFlags::ZBuffer, 0xFF00FF00u, 1.0f, 0);
  // With depth testing and culling off, neither the depth buffer nor the strip's winding can
  // reject the quad.
  device_->SetRenderState(gfx::RenderState::ZEnable, 0);
  device_->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  device_->SetTexture(0, pair.current());
  device_->SetFVF(gfx::FVF::XYZRHW | gfx::FVF::Tex1);
  device_->SetStreamSource(0, vb, 0, sizeof(V));
  device_->BeginScene();
  EXPECT_EQ(device_->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2), gfx::Result::Ok);
  device_->EndScene();
  device_->SetTexture(0, nullptr);

  const auto back = device_->GetBackBuffer();
  EXPECT_EQ(PixelOf(back, 5, 2), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(PixelOf(back, 5, kSize - 3), (Rgba{0, 0, 255, 255}));
  // The texture itself still holds what was drawn.
  EXPECT_EQ(PixelOf(pair.current(), 5, 2), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(PixelOf(pair.current(), 5, kSize - 1), (Rgba{0, 0, 255, 255}));
}

TEST_F(RenderTargetPairTest, CopyFromCopiesOrResamplesLevelZero) {
  auto source = device_->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed);
  ASSERT_TRUE(source);
  // Bytes within a texel run blue, green, red, alpha, so 0, 0, 255, 255 is opaque red.
  const std::uint8_t texels[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255},       // red, green
                                     {255, 0, 0, 255, 255, 255, 255, 128}};  // blue, white/2
  gfx::LockedRect r = source->LockRect(0);
  ASSERT_NE(r.bits, nullptr);
  for (int y = 0; y < 2; ++y) {
    // Rows are placed by the locked pitch, which may exceed the 8 bytes of texels.
    std::memcpy(static_cast<std::uint8_t*>(r.bits) + y * r.pitch, texels[y], 8);
  }
  source->UnlockRect(0);

  RenderTargetPair pair(device_.get());
  // No Create comes first: CopyFrom sets up the textures itself.
  pair.CopyFrom(source, 2, 2);
  ASSERT_TRUE(pair.current());
  EXPECT_EQ(PixelOf(pair.current(), 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(PixelOf(pair.current(), 1, 0), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(PixelOf(pair.current(), 0, 1), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(PixelOf(pair.current(), 1, 1), (Rgba{255, 255, 255, 128}));

  pair.CopyFrom(source, 8, 8);
  EXPECT_EQ(pair.width(), 8u);
  // Each corner keeps mostly its source texel; the middle mixes all four.
  const Rgba corner = PixelOf(pair.current(), 0, 0);
  EXPECT_GT(corner.r, 200);
  EXPECT_LT(corner.g, 60);
  // With bilinear filtering, texel 4 falls at 4.5 / 4 - 0.5 = 0.625 between source texels on both
  // axes, giving green and blue near 159.
  const Rgba middle = PixelOf(pair.current(), 4, 4);
  EXPECT_GT(middle.g, 60);
  EXPECT_GT(middle.b, 60);
}

TEST_F(RenderTargetPairTest, ReleaseLetsTheDeviceReset) {
  RenderTargetPair pair(device_.get());
  pair.Create(8, 8);
  device_->SimulateDeviceLoss();
  // The textures are in the default pool, so they must be let go before Reset.
  pair.Release();
  EXPECT_FALSE(pair.current());
  EXPECT_FALSE(pair.texture(0));
  device_->TestCooperativeLevel();
  EXPECT_EQ(device_->Reset(kSize, kSize), gfx::Result::Ok);
  // Release empties the pair but leaves it usable, so the same object can be filled again.
  pair.Create(8, 8);
  EXPECT_TRUE(pair.current());
}

}  // namespace
}  // namespace vistrello

// Sprite-array geometry: quad indices, corner order and texture coordinates,
// flips, atlas frames, count changes, animated images, and a headless draw.
#include "render/sprite_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lights/background_view.h"
#include "lights/light_base.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "tests/support/pixels.h"

namespace vistrello {
namespace {

// A particle-system control with plain settable switches.
class FakeControl : public ParticleArrayControl {
 public:
  float ImageAspect() const override { return imageAspect; }
  // Together with the position set in InitParticle, a size of 20 puts the sprite at x 40 to 60 and
  // y 30 to 50. The expected corners and pixels below come from these numbers.
  float SpriteSize() const override { return spriteSize; }
  float SizeScaleMin() const override { return 1; }
  float SizeScaleMax() const override { return 1; }
  void ResetForLife(Particle& p) override {
    p.fade = 1;
    p.edge = -1;
    p.color = 0xFFFFFFFF;
  }
  // Counts the calls, so a test can check that each new particle is initialised once, and places
  // all of them on the same point.
  void InitParticle(Particle& p) override { ++initialised, p.position = {50, 40, 0}; }
  std::uint32_t SpriteCount() const override { return count.value; }
  std::uint32_t VisibleCount() const override { return count.value; }
  void ClockStep(float time) override { localTime = time; }
  // Uses the time directly as the animation phase, so the value passed to UpdateSprites decides
  // when an animated image steps.
  void AdvanceAnimation(float time) override { phase = time; }
  float AnimationPhase() const override { return phase; }
  void UpdateParticle(Particle&) override { ++updates; }
  float LocalTime() const override { return localTime; }
  D3DCOLOR ParticleColor(D3DCOLOR color) const override { return color; }
  bool FlipVertical() const override { return flipV; }
  bool FlipHorizontal() const override { return flipH; }
  bool AtlasAnimation() const override { return atlas; }
  std::uint32_t AtlasFrameCount() const override { return atlasFrames; }
  float AtlasFrameRate() const override { return atlasRate; }
  // Wraps at the frame count: with 4 frames, 3 is followed by 0.
  std::uint32_t NextFrame(std::uint32_t frame) override { return (frame + 1) % atlasFrames; }
  std::uint32_t BlendMode() const override { return blendMode; }
  bool RedrawOnFrameChange() const override { return redrawOnFrameChange; }

  // Tests write count.value before AttachCount, when no one listens yet, and call SetValue
  // afterwards, when the geometry has to follow the change.
  MediaParamTB<unsigned int> count{1u};
  float imageAspect = 1, spriteSize = 20, localTime = 0, phase = 0, atlasRate = 10;
  bool flipV = false, flipH = false, atlas = false, redrawOnFrameChange = false;
  std::uint32_t atlasFrames = 4, blendMode = 0;
  int initialised = 0, updates = 0;
};

class SpriteArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    scope = std::make_unique<CurrentDeviceScope>(device.get());
    sprites = std::make_unique<DS_SpriteArrayGeom>();
    // A plain pointer to the fixture's control. The control is declared before sprites, so it is
    // still there when the geometry is destroyed.
    sprites->control = &control;
  }
  void TearDown() override {
    // The geometry and its buffers go while the device is still current.
    sprites.reset();
    scope.reset();
  }

  // Copies the vertices in use out of the buffer. It needs AttachCount to have run, since that
  // creates the buffer, and it copies vertexCount entries even if the buffer has room for more.
  std::vector<DX_V::PCT> Vertices() {
    std::vector<DX_V::PCT> out(sprites->vertexCount);
    void* data = nullptr;
    sprites->vertexBuffer->Lock(0, 0, &data, gfx::Lock::ReadOnly);
    std::memcpy(out.data(), data, out.size() * sizeof(DX_V::PCT));
    sprites->vertexBuffer->Unlock();
    return out;
  }

  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> scope;
  FakeControl control;
  std::unique_ptr<DS_SpriteArrayGeom> sprites;
};

TEST_F(SpriteArrayTest, QuadIndicesAreFourKThenTheTwoTrianglesOfTheStrip) {
  // Three quads of two triangles each: 12 vertices and 6 triangles.
  control.count.value = 3;
  sprites->AttachCount(control.count);
  EXPECT_EQ(sprites->vertexCount, 12u);
  EXPECT_EQ(sprites->indexedPrimitiveCount, 6u);
  EXPECT_EQ(sprites->primitiveType, gfx::PrimitiveType::TriangleList);
  // 16 bytes per triangle, of which the first 6 x count indices are written.
  EXPECT_EQ(sprites->indexBuffer->Size(), 6u * 16u);
  void* data = nullptr;
  sprites->indexBuffer->Lock(0, 0, &data, gfx::Lock::ReadOnly);
  const auto* indices = static_cast<const std::uint16_t*>(data);
  // Quad k uses 4k + {0, 1, 2, 2, 1, 3}. For k = 2 that gives 8, 9, 10, 10, 9, 11. Vertices 1 and
  // 2 are the diagonal that both triangles share.
  const std::uint16_t expected[] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(indices[i], expected[i]) << i;
  sprites->indexBuffer->Unlock();
  EXPECT_EQ(control.initialised, 3);
}

TEST_F(SpriteArrayTest, CornersAndTextureCoordinatesFollowTheStripOrder) {
  sprites->AttachCount(control.count);
  sprites->UpdateSprites(0);
  const std::vector<DX_V::PCT> v = Vertices();
  ASSERT_EQ(v.size(), 4u);
  // A 20 x 20 sprite centred on (50, 40): corner c = (40, 30), A = (20, 0), B = (0, 20).
  const float expected[4][4] = {
      {40, 50, 0, 1},  // c + B
      {40, 30, 0, 0},  // c
      {60, 50, 1, 1},  // c + A + B
      {60, 30, 1, 0},  // c + A
  };
  // The comparison is by position in the buffer, because the index pattern is right only if the
  // corners are stored in exactly this order.
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(v[k].x, expected[k][0]);
    EXPECT_FLOAT_EQ(v[k].y, expected[k][1]);
    EXPECT_FLOAT_EQ(v[k].u, expected[k][2]);
    EXPECT_FLOAT_EQ(v[k].v, expected[k][3]);
    EXPECT_EQ(v[k].diffuse, 0xFFFFFFFFu);
  }
}

TEST_F(SpriteArrayTest, FlipsAndAtlasFramesChooseTheTextureCoordinates) {
  // Vertex 1 is corner c and vertex 2 is the opposite corner c + A + B, so these two pairs fix the
  // whole texture rectangle. Frame 2 of 4 spans u from 2/4 = 0.5 to 3/4 = 0.75, and a horizontal
  // flip swaps the two ends.
  struct Case {
    bool flipV, flipH, atlas;
    std::uint32_t frame;
    float u0, u1, v0, v1;  // at c, and at c + A + B
  } cases[] = {
      {false, false, false, 0, 0, 1, 0, 1},      {true, false, false, 0, 0, 1, 1, 0},
      {false, true, false, 0, 1, 0, 0, 1},       {false, false, true, 2, 0.5f, 0.75f, 0, 1},
      {false, true, true, 2, 0.75f, 0.5f, 0, 1},
  };
  sprites->AttachCount(control.count);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flipV << c.flipH << c.atlas);
    control.flipV = c.flipV;
    control.flipH = c.flipH;
    control.atlas = c.atlas;
    sprites->atlasFrame = c.frame;
    // With the last switch at 0 and the update at time 0, no frame time has passed. The atlas must
    // stay on the chosen frame, which the end of the loop checks.
    sprites->atlasSwitchTime = 0;
    sprites->UpdateSprites(0);
    const std::vector<DX_V::PCT> v = Vertices();
    EXPECT_FLOAT_EQ(v[1].u, c.u0);
    EXPECT_FLOAT_EQ(v[1].v, c.v0);
    EXPECT_FLOAT_EQ(v[2].u, c.u1);
    EXPECT_FLOAT_EQ(v[2].v, c.v1);
    EXPECT_EQ(sprites->atlasFrame, c.frame);
  }
}

TEST_F(SpriteArrayTest, AtlasAdvancesOncePerFillAndResetsWhenTheClockGoesBack) {
  control.atlas = true;
  // Three sprites, so that a step taken per sprite instead of per fill would show up as frame 3.
  control.count.value = 3;
  sprites->AttachCount(control.count);
  // At 10 frames a second, half a second is five frame times, yet one fill moves on by a single
  // frame and takes 0.5 as the new switch time.
  sprites->UpdateSprites(0.5f);  // 1/10 s per frame has passed: one step, not three
  EXPECT_EQ(sprites->atlasFrame, 1u);
  EXPECT_FLOAT_EQ(sprites->atlasSwitchTime, 0.5f);
  // 0.05 lies before the stored switch time 0.5, so the switch time restarts at 0. Since then only
  // half a frame time has passed, and the frame stays at 1.
  sprites->UpdateSprites(0.05f);  // clock went back
  EXPECT_EQ(sprites->atlasFrame, 1u);
  EXPECT_FLOAT_EQ(sprites->atlasSwitchTime, 0.0f);
}

TEST_F(SpriteArrayTest, ShrinkingKeepsTheSurplusRecordsButDrawsOnlyTheCount) {
  control.count.value = 50;
  sprites->AttachCount(control.count);
  ASSERT_EQ(sprites->particles.size(), 50u);
  // 20 sprites need 80 vertices. The 50 particle records stay, so the record count and the drawn
  // count are separate numbers from here on.
  control.count.SetValue(20);
  EXPECT_EQ(sprites->vertexCount, 80u);
  EXPECT_EQ(sprites->particles.size(), 50u);
  // Cleared so that the next check counts the calls of one UpdateSprites only.
  control.updates = 0;
  sprites->UpdateSprites(0);
  EXPECT_EQ(control.updates, 50);  // surplus records are still updated
  EXPECT_EQ(Vertices().size(), 80u);
  control.count.SetValue(0);  // ignored: buffers stay, nothing is written
  EXPECT_EQ(sprites->vertexCount, 80u);
  // The particles must still update without trouble after the ignored count of zero.
  sprites->UpdateSprites(0);
}

TEST_F(SpriteArrayTest, HugeCountsAreLimitedToWhatSixteenBitIndicesAddress) {
  // Four vertices for each of 2^30 sprites would be 2^32, which wraps to 0 in 32 bits. The limit
  // therefore has to apply before the count is multiplied.
  control.count.value = 1u << 30;
  sprites->AttachCount(control.count);
  EXPECT_EQ(sprites->vertexCount, 4 * ParticleGeomArray::kMaxQuads);
  EXPECT_EQ(sprites->particles.size(), ParticleGeomArray::kMaxQuads);
  sprites->UpdateSprites(0);  // fills the capped number
}

TEST_F(SpriteArrayTest, AspectSetsTheHalfSizes) {
  Particle p;
  p.sizeScale = 2;
  p.aspect = 0.5f;
  // The longer side gets size x scale / 2 = 10 x 2 / 2 = 10. Aspect is height over width: 0.5
  // halves the height to 5, and 2 halves the width to 5 instead.
  SetParticleSize(p, 10);
  EXPECT_FLOAT_EQ(p.halfWidth, 10);
  EXPECT_FLOAT_EQ(p.halfHeight, 5);
  p.aspect = 2;
  SetParticleSize(p, 10);
  EXPECT_FLOAT_EQ(p.halfWidth, 5);
  EXPECT_FLOAT_EQ(p.halfHeight, 10);
  // The atlas frame is one of n side by side: its aspect is n times the image's.
  control.atlas = true;
  // Set before AttachCount, because the particle record takes its aspect when it is made. Four
  // atlas frames times 0.25 give 1.
  control.imageAspect = 0.25f;
  sprites->AttachCount(control.count);
  EXPECT_FLOAT_EQ(sprites->particles[0]->aspect, 1.0f);
}

TEST(AnimatedTextureTest, StepsWhenTheDelayHasElapsed) {
  AnimatedTexture<ParticleGeomArray> image;
  EXPECT_FALSE(image.StepFrame(10));  // no delays
  // Each delay belongs to the frame being shown and runs from the last step: frame 0 ends at 0.5,
  // frame 1 at 0.5 + 1.0 = 1.5, frame 2 at 1.5 + 0.25 = 1.75. Reaching the time exactly already
  // counts as elapsed.
  image.AssignImage({nullptr, nullptr, nullptr}, {0.5f, 1.0f, 0.25f}, 8, 4, 0.5f);
  EXPECT_FALSE(image.StepFrame(0.4f));
  EXPECT_TRUE(image.StepFrame(0.5f));
  EXPECT_EQ(image.currentFrame, 1u);
  EXPECT_FALSE(image.StepFrame(1.4f));
  EXPECT_TRUE(image.StepFrame(1.5f));
  EXPECT_TRUE(image.StepFrame(1.75f));
  EXPECT_EQ(image.currentFrame, 0u);  // wrapped
}

TEST(AnimatedTextureTest, OneFrameNeverChangesButStillReportsEachDelay) {
  AnimatedTexture<ParticleGeomArray> image;
  // StepFrame reports that a delay has run out, not that the frame number changed. With a single
  // frame it returns true each time and wraps back to 0.
  image.AssignImage({nullptr}, {0.1f}, 1, 1, 1);
  EXPECT_TRUE(image.StepFrame(0.1f));
  EXPECT_TRUE(image.StepFrame(0.2f));
  EXPECT_EQ(image.currentFrame, 0u);
}

TEST_F(SpriteArrayTest, RedrawOnFrameChangeFillsOnlyWhenTheImageSteps) {
  sprites->AttachCount(control.count);
  sprites->AssignImage({nullptr, nullptr}, {1.0f, 1.0f}, 4, 4, 1);
  control.redrawOnFrameChange = true;
  sprites->UpdateSprites(0);  // phase 0: no step, nothing written
  // The vertices still read as zero, because the fill was skipped.
  EXPECT_FLOAT_EQ(Vertices()[1].x, 0);
  // Time 1 reaches the first delay, so the image steps and the sprites are written. Corner c then
  // lies at 50 - 10 = 40.
  sprites->UpdateSprites(1);
  EXPECT_FLOAT_EQ(Vertices()[1].x, 40);
}

std::shared_ptr<gfx::Texture> Solid(gfx::Device& device, D3DCOLOR color) {
  auto texture = device.CreateTexture(4, 4, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
  gfx::LockedRect rect = texture->LockRect(0);
  for (int y = 0; y < 4; ++y) {
    // Each row starts at a multiple of the pitch in bytes, which may be more than four pixels'
    // worth.
    auto* row =
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(rect.bits) + y * rect.pitch);
    for (int x = 0; x < 4; ++x) row[x] = color;
  }
  texture->UnlockRect(0);
  return texture;
}

std::uint32_t Rgb(const gfx::Image& image, int x, int y) { return testing::PixelRgb(image, x, y); }

TEST_F(SpriteArrayTest, DrawnSpriteLandsWhereItsParticleIs) {
  // A 64 x 64 picture on a 64 x 64 target: scene pixels are target pixels.
  BackgroundView view;
  // Opened before the light is made and closed after it is destroyed, so the view is current for
  // the light's whole life.
  CurrentBackgroundViewScope viewScope(&view);
  DS_2D_Light light;
  light.InitDeviceObjects();
  light.pictureQuad.textureWidth = 64;
  light.pictureQuad.textureHeight = 64;
  view.pictureMode = PictureMode::kStretch;
  light.Resize(64, 64);
  light.Update(0);

  sprites->AttachCount(control.count);
  // The delay list is empty, so this is a still image.
  sprites->AssignImage({Solid(*device, 0xFFFF0000)}, {}, 4, 4, 1);
  sprites->UpdateSprites(0);  // the sprite covers x 40..60, y 30..50
  device->BeginScene();
  device->Clear(gfx::ClearFlags::Target, 0xFF000000, 1, 0);
  light.DrawSpriteArray(*sprites);
  device->EndScene();
  const gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
  // Two points just inside opposite corners of the sprite, then one left of x = 40 and one below y
  // = 50, where the black background must remain.
  EXPECT_EQ(Rgb(image, 41, 31), 0xFF0000u);
  EXPECT_EQ(Rgb(image, 58, 48), 0xFF0000u);
  EXPECT_EQ(Rgb(image, 38, 40), 0u);
  EXPECT_EQ(Rgb(image, 50, 52), 0u);
  // Additive blending draws the same sprite over what is there.
  control.blendMode = 1;
  device->BeginScene();
  // Red added to blue gives 0xFF00FF. Ordinary alpha blending of this opaque sprite would leave
  // pure red, so the colour tells the two modes apart.
  device->Clear(gfx::ClearFlags::Target, 0xFF0000FF, 1, 0);
  light.DrawSpriteArray(*sprites);
  device->EndScene();
  EXPECT_EQ(Rgb(device->ReadRenderTarget(device->GetBackBuffer()), 50, 40), 0xFF00FFu);
  // Drawing has to leave blending switched off, or whatever is drawn next would blend as well.
  EXPECT_EQ(device->GetRenderState(gfx::RenderState::AlphaBlendEnable), 0u);
}

}  // namespace
}  // namespace vistrello

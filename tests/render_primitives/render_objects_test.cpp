// Render objects of particle layers and the brush adapter: construction from a
// control clone, per-frame update, drawing through the light, reset and the
// pass-through of the brush object.
#include "render/render_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lights/background_view.h"
#include "lights/light_base.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"

namespace vistrello {
namespace {

// A layer constructor that is also its particle control.
class FakeParticleLayer : public DS_ABObj_Constructor, public ParticleArrayControl {
 public:
  void Write(DS_IOF_Virtual&) const override {}
  // The tests build render objects through the static Create functions, so the layer's own factory
  // can return null here.
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override { return nullptr; }
  // Chains to the base so the layer's clocks still reset, then counts the call. The test reads the
  // counter to see that object->Reset() reaches the layer exactly once.
  void ResetClocks() override {
    DS_ABObj_Constructor::ResetClocks();
    ++resets;
  }

  float ImageAspect() const override { return 1; }
  float SpriteSize() const override { return 10; }
  float SizeScaleMin() const override { return 1; }
  float SizeScaleMax() const override { return 1; }
  void ResetForLife(Particle& p) override { p.color = 0xFFFFFFFF; }
  // With SpriteSize 10 and both size scales at 1, a sprite here spans 27 to 37 on each axis. The
  // pixel checks rely on that: (32, 32) lies inside and (10, 10) outside.
  void InitParticle(Particle& p) override { p.position = {32, 32, 0}; }
  std::uint32_t SpriteCount() const override { return spriteCount.value; }
  std::uint32_t VisibleCount() const override { return spriteCount.value; }
  void ClockStep(float time) override { localTime = time; }
  void AdvanceAnimation(float) override {}
  float AnimationPhase() const override { return 0; }
  // Adds one per call, so timerA counts the updates a particle has had since its last reset.
  void UpdateParticle(Particle& p) override { p.timerA += 1; }
  float LocalTime() const override { return localTime; }
  D3DCOLOR ParticleColor(D3DCOLOR color) const override { return color; }
  bool FlipVertical() const override { return false; }
  bool FlipHorizontal() const override { return false; }
  bool AtlasAnimation() const override { return false; }
  std::uint32_t AtlasFrameCount() const override { return 1; }
  float AtlasFrameRate() const override { return 1; }
  std::uint32_t NextFrame(std::uint32_t frame) override { return frame; }
  std::uint32_t BlendMode() const override { return 0; }
  bool RedrawOnFrameChange() const override { return false; }
  // Accepts one asymmetric point only, so a hit test that swapped x and y would fail.
  bool PointTest(float x, float y) const override { return x == 3 && y == 4; }
  void RecomputeArea() override { ++areaRefreshes; }

  // A media parameter rather than a plain number, because the geometry attaches a controller to it
  // and must hear of each SetValue.
  MediaParamTB<unsigned int> spriteCount{2u};
  float localTime = 0;
  int resets = 0, areaRefreshes = 0;
};

class FakeBrush : public DS_ABObj_Constructor, public BrushEffect {
 public:
  void Write(DS_IOF_Virtual&) const override {}
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override { return nullptr; }
  // Records only whether an entry pointer arrived. Without a current resource manager the brush
  // object has none to hand over, and the test expects null.
  void SetUp(std::shared_ptr<gfx::Texture>* entry) override {
    setUp = true;
    entryGiven = entry != nullptr;
  }
  // Keeps the address for an identity check, which proves that the brush object passes on the very
  // renderer it was given.
  void Draw(DS_ABRender& renderer) override { drawnWith = &renderer; }
  void OnSignal(std::int32_t value) override { signal = value; }
  void FrameUpdate(float time) override { updatedTo = time; }
  bool SceneTextureFlag() const override { return usesScene; }
  Guid Identifier() const override { return Guid{}; }

  bool setUp = false, entryGiven = false, usesScene = true;
  DS_ABRender* drawnWith = nullptr;
  std::int32_t signal = 0;
  float updatedTo = 0;
};

class RenderObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    // The light creates device objects in InitDeviceObjects, so the device has to be current
    // before the light is set up.
    scope = std::make_unique<CurrentDeviceScope>(device.get());
    light = std::make_unique<DS_2D_Light>();
    light->InitDeviceObjects();
    // No picture is loaded, so its size is set by hand. A 64 x 64 picture stretched over a 64 x 64
    // target makes one scene unit one pixel, and the tests can read pixels at scene coordinates.
    light->pictureQuad.textureWidth = 64;
    light->pictureQuad.textureHeight = 64;
    view.pictureMode = PictureMode::kStretch;
    light->Resize(64, 64);
    light->Update(0);
  }
  // The light lets go of its device objects while the device is still current. The device itself
  // goes last, with the fixture's members.
  void TearDown() override {
    light.reset();
    scope.reset();
  }

  std::shared_ptr<gfx::Texture> Solid(D3DCOLOR color) {
    auto texture = device->CreateTexture(2, 2, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
    // Rows are addressed through rect.pitch, in bytes, because a locked row may be longer than the
    // two pixels it holds.
    gfx::LockedRect rect = texture->LockRect(0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(rect.bits) +
                                         y * rect.pitch)[x] = color;
    texture->UnlockRect(0);
    return texture;
  }

  // Members are destroyed in reverse order, so the device, declared first, outlives whatever still
  // refers to it.
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> scope;
  BackgroundView view;
  // Holds the address of view, so view must stay declared before it.
  CurrentBackgroundViewScope viewScope{&view};
  std::unique_ptr<DS_2D_Light> light;
};

TEST_F(RenderObjectTest, SpriteArrayObjectIsBuiltFromItsControlAndDrawnByTheLight) {
  ImageResource image;
  image.frames = {Solid(0xFF00FF00)};
  image.width = image.height = 2;
  // Create takes ownership of the layer, so the test reaches its counters through object->owner.
  // The cast to a reference throws if the owner has another type.
  auto object = DS_SpriteArrayObj::Create(std::make_unique<FakeParticleLayer>(), image, nullptr);
  auto& control = dynamic_cast<FakeParticleLayer&>(*object->owner);
  EXPECT_EQ(object->enabled, 1);
  EXPECT_EQ(object->particles.size(), 2u);
  // Four vertices per sprite: 2 sprites give 8, and after SetValue(3) below the count becomes 12.
  EXPECT_EQ(object->vertexCount, 8u);
  control.spriteCount.SetValue(3);  // the count controller follows the parameter
  EXPECT_EQ(object->vertexCount, 12u);

  // One update hands the time to the control and updates each particle once, so timerA goes from 0
  // to 1. Reset must then bring it back to 0.
  object->Update(0.5f);
  EXPECT_FLOAT_EQ(control.localTime, 0.5f);
  EXPECT_FLOAT_EQ(object->particles[0]->timerA, 1);
  object->Reset();
  EXPECT_EQ(control.resets, 1);
  EXPECT_FLOAT_EQ(object->particles[0]->timerA, 0);
  object->RefreshArea();
  EXPECT_EQ(control.areaRefreshes, 1);
  EXPECT_TRUE(object->HitTest(POINT{3, 4}));
  EXPECT_FALSE(object->HitTest(POINT{4, 3}));

  device->BeginScene();
  // Clearing to opaque black leaves the green channel at 0, so any green that is read back comes
  // from the sprite.
  device->Clear(gfx::ClearFlags::Target, 0xFF000000, 1, 0);
  object->Render(*light);
  device->EndScene();
  const gfx::Image shot = device->ReadRenderTarget(device->GetBackBuffer());
  // Four bytes per pixel in the order r, g, b, a: pixel (32, 32) starts at (32 * 64 + 32) * 4 =
  // 8320, and index 1 from there is green.
  const std::uint8_t* centre = &shot.rgba[(32 * 64 + 32) * 4];
  EXPECT_EQ(centre[1], 0xFF);  // green sprite at (32, 32)
  const std::uint8_t* outside = &shot.rgba[(10 * 64 + 10) * 4];
  EXPECT_EQ(outside[1], 0);
}

TEST_F(RenderObjectTest, ControlCloneGoesBeforeTheGeometry) {
  // Destroying the object deletes the clone (and its count parameter) first;
  // the count controller must not touch the parameter afterwards.
  ImageResource image;
  // The image has no frames here; the texture comes in through the third argument instead.
  auto object =
      DS_SpriteArrayObj::Create(std::make_unique<FakeParticleLayer>(), image, Solid(0xFFFFFFFF));
  object.reset();
  SUCCEED();
}

TEST_F(RenderObjectTest, BrushObjectPassesEverythingThrough) {
  auto object = DS_BrushObj::Create(std::make_unique<FakeBrush>());
  auto& brush = dynamic_cast<FakeBrush&>(*object->owner);
  EXPECT_TRUE(brush.setUp);
  EXPECT_FALSE(brush.entryGiven);  // no resource manager here
  // From here each call on the object must show up in the fake with the same argument: the
  // renderer, the signal value and the time.
  object->Render(*light);
  EXPECT_EQ(brush.drawnWith, light.get());
  object->Signal(7);
  EXPECT_EQ(brush.signal, 7);
  object->Update(2.5f);
  EXPECT_FLOAT_EQ(brush.updatedTo, 2.5f);
  EXPECT_EQ(object->LayerKind(), 4);
  EXPECT_TRUE(object->UsesSceneTexture());
  // The scene texture is needed only when the object is enabled and the brush asks for it. Each
  // condition is switched off in turn, with the object enabled again in between so that the last
  // check depends on the brush alone.
  object->SetEnabled(0);
  EXPECT_FALSE(object->UsesSceneTexture());
  object->SetEnabled(1);
  brush.usesScene = false;
  EXPECT_FALSE(object->UsesSceneTexture());
}

// Glowing particles: an effect with the four techniques the object uses.
constexpr char kGlowEffect[] = R"(
float4 BlendColor = {1, 1, 1, 1};
texture Texture1 { Address = Clamp; Filter = Point; }
texture Texture2 { Address = Clamp; Filter = Point; }
technique Blend_Max {
  pass { fragment { void main() { fragColor = texture(Texture1, vs_tex0.xy) * vs_diffuse; } } }
}
technique Blend_Normal {
  pass {
    fragment {
      void main() {
        vec4 glow = texture(Texture2, vs_tex0.xy);
        fragColor = vec4(mix(texture(Texture1, vs_tex0.xy).rgb, glow.rgb, glow.a * BlendColor.a), 1.0);
      }
    }
  }
}
technique Blend_Screen {
  pass { fragment { void main() { fragColor = texture(Texture1, vs_tex0.xy); } } }
}
technique Common {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    fragment { void main() { fragColor = texture(Texture1, vs_tex0.xy) * vs_diffuse; } }
  }
}
)";

// Joins the plain fake with the glow interface. The overrides forward to FakeParticleLayer or read
// its fields, so a call through either base gives the same answer from one set of state.
class FakeGlowLayer : public FakeParticleLayer, public GlowParticleControl {
 public:
  // The particle control is the glow control's base; the plain one answers.
  float ImageAspect() const override { return FakeParticleLayer::ImageAspect(); }
  float SpriteSize() const override { return FakeParticleLayer::SpriteSize(); }
  float SizeScaleMin() const override { return 1; }
  float SizeScaleMax() const override { return 1; }
  void ResetForLife(Particle& p) override { FakeParticleLayer::ResetForLife(p); }
  void InitParticle(Particle& p) override { FakeParticleLayer::InitParticle(p); }
  std::uint32_t SpriteCount() const override { return spriteCount.value; }
  std::uint32_t VisibleCount() const override { return spriteCount.value; }
  void ClockStep(float time) override { FakeParticleLayer::ClockStep(time); }
  void AdvanceAnimation(float) override {}
  float AnimationPhase() const override { return 0; }
  void UpdateParticle(Particle& p) override { FakeParticleLayer::UpdateParticle(p); }
  float LocalTime() const override { return localTime; }
  D3DCOLOR ParticleColor(D3DCOLOR color) const override { return color; }
  bool FlipVertical() const override { return false; }
  bool FlipHorizontal() const override { return false; }
  bool AtlasAnimation() const override { return false; }
  std::uint32_t AtlasFrameCount() const override { return 1; }
  float AtlasFrameRate() const override { return 1; }
  std::uint32_t NextFrame(std::uint32_t frame) override { return frame; }
  std::uint32_t BlendMode() const override { return 0; }
  bool RedrawOnFrameChange() const override { return false; }

  // Compiles the effect text above on the current device. The compiler's message is kept so that a
  // failed assertion can print it; on failure the effect is expected to be null.
  void LoadEffect() override {
    auto result = gfx::CreateEffect(*GetCurrentDevice(), std::string_view(kGlowEffect));
    effect = result.effect;
    error = result.error;
  }
  // Counts calls only. The test expects exactly one after the first Update, so creating the object
  // must not set parameters by itself.
  void SetEffectParameters(DS_ABRender*) override { ++parameterCalls; }
  gfx::Effect* ParticleEffect() const override { return effect.get(); }
  D3DCOLOR GlowColor() const override { return 0x0000FF00; }
  float GlowStrength() const override { return 1; }
  float FadeLevel() const override { return 1; }
  // Glow and sprite come from separate textures of different colours, so the pixel checks can tell
  // which one was drawn.
  std::shared_ptr<gfx::Texture> GlowTexture() const override { return glow; }
  std::shared_ptr<gfx::Texture> SpriteTexture() const override { return sprite; }

  std::shared_ptr<gfx::Effect> effect;
  std::string error;
  std::shared_ptr<gfx::Texture> glow, sprite;
  int parameterCalls = 0;
};

TEST_F(RenderObjectTest, GlowingObjectComposesGlowSceneAndSprites) {
  auto white = Solid(0xFFFFFFFF);
  // The scene is a plain white quad over the whole target. Both texture and sourceTexture are set
  // to it, so the composition starts from white whichever of them is read.
  light->pictureQuad.Create();
  light->pictureQuad.SetPositions(64, 64);
  light->pictureQuad.texture = light->pictureQuad.sourceTexture = white;
  auto layer = std::make_unique<FakeGlowLayer>();
  layer->glow = Solid(0xFF00FF00);
  layer->sprite = Solid(0xFFFF0000);
  // Taken before the move. Moving the unique_ptr changes the owner but not the address, so the
  // reference stays good for as long as the object lives.
  FakeGlowLayer& control = *layer;
  auto object = DS_GlowingObj::Create(std::move(layer));
  // Nothing in the test calls LoadEffect, so a non-null effect shows that Create did.
  ASSERT_NE(control.effect, nullptr) << control.error;
  ASSERT_NE(object->canvas, nullptr);
  EXPECT_EQ(object->canvas->width(), DS_GlowingObj::kCanvasSize);
  EXPECT_TRUE(object->UsesSceneTexture());
  object->Update(0);
  EXPECT_EQ(control.parameterCalls, 1);

  // Three callbacks describe a layer: whether it needs the scene texture, whether it is enabled,
  // and how it draws. They capture by reference, so object has to outlive this list.
  std::vector<DS_2D_Light::LayerEntry> layers = {{[&] { return object->UsesSceneTexture(); },
                                                  [&] { return object->enabled != 0; },
                                                  [&](DS_2D_Light& l) { object->Render(l); }}};
  device->BeginScene();
  // The picture goes into the composition before the layers, because the glowing object reads the
  // scene drawn so far and draws over it.
  light->BeginComposition();
  light->RenderPicture(false);
  light->RenderLayerEntries(1, layers);
  device->EndScene();
  // Every offscreen target entered while drawing must have been left again; otherwise the read
  // below would not show the finished frame.
  EXPECT_EQ(OffscreenDepth(), 0u);
  const gfx::Image shot = device->ReadRenderTarget(device->GetBackBuffer());
  // Packs a pixel as 0xRRGGBB, so opaque red reads as 0xFF0000. The row is widened to size_t
  // before the multiplication.
  const auto rgb = [&](int x, int y) {
    const std::uint8_t* p = &shot.rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  };
  EXPECT_EQ(rgb(32, 32), 0xFF0000u);  // the sprite on top
  EXPECT_EQ(rgb(5, 5), 0xFFFFFFu);    // the scene, reproduced from the composition
}

}  // namespace
}  // namespace vistrello

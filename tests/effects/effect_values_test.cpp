// The numbers the effect layers hand their shaders, the quad geometry and the
// pattern brush's frame stepping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "effects/simple_effects.h"
#include "lights/fake_undervater.h"
#include "platform/gfx/effect/effect.h"
#include "scene/scene_size.h"
#include "tests/effects/effect_test_support.h"

namespace vistrello {
namespace {

using testing::EffectScene;

using testing::ExpectFloats;

// A light whose picture reports the given size (the texture itself is tiny).
class EffectInputsTest : public EffectScene {
 protected:
  // The resolver reports w by h while handing over a 4 x 4 texture, so the expected numbers can
  // only come from the reported size. The lambda reads this fixture's picture member when it is
  // called; TearDown clears the resolver before the fixture goes away.
  void UsePictureOfSize(std::uint32_t w, std::uint32_t h) {
    picture = testing::MakeTexture(*device, 4, 4, [](auto, auto) { return 0xFF808080u; });
    SetLightImageResolver([this, w, h](const DS_FileLink3&) {
      return LightImage{picture, w, h, static_cast<float>(h) / static_cast<float>(w)};
    });
    UseLight(std::make_unique<DS_2D_Light>());
  }
  // As a member of the derived fixture it is released before the device held by the base class.
  std::shared_ptr<gfx::Texture> picture;
};

TEST_F(EffectInputsTest, UnderwaterSetsFrequencyAmplitudeTimeAndScale) {
  UsePictureOfSize(1024, 768);
  DS_UnderwaterFX fx;
  fx.AttachEffect(nullptr);
  ASSERT_NE(fx.effect, nullptr);
  // Speed 25 per second; each frame step is cut to 0.2 s.
  for (float t : {0.1f, 0.2f, 0.3f, 1.0f}) fx.Update(t);
  // The steps are 0.1, 0.1, 0.1 and 0.7 cut to 0.2, together 0.5 s, so the phase is 12.5.
  EXPECT_FLOAT_EQ(fx.speed.phase, 25.0f * 0.5f);
  fx.Draw(*light);
  const float f = 50 * 0.002f + 0.001f;  // 0.101
  // Only the x frequency carries the picture's aspect: 1.3333 / 0.101 is about 13.20 across, 1 /
  // 0.101 about 9.90 down.
  ExpectFloats(fx.effect->GetFloats("frequency"), {(1024.0f / 768.0f) / f, 1.0f / f});
  ExpectFloats(fx.effect->GetFloats("amplitude"), {50 * 0.000125f});
  ExpectFloats(fx.effect->GetFloats("time"), {12.5f * 0.08f});
  ExpectFloats(fx.effect->GetFloats("Scale"), {1024.0f / 768.0f, 1.0f});
  EXPECT_EQ(fx.effect->GetTechnique(), "Main");
}

TEST_F(EffectInputsTest, UnderwaterAmplitudeIsNotFadedAndScaleFollowsTheScaleParameter) {
  UsePictureOfSize(800, 400);
  DS_UnderwaterFX fx;
  fx.rippleAmplitude.SetValue(200);
  fx.scale.SetValue(100);  // s = 2
  fx.useScene.value = 1;
  // In this clock mode the pattern brush takes its opacity from FadeLevel. The amplitude here must
  // still be the full 200 * 0.000125 = 0.025.
  fx.timeLine->clockMode.value = 1;
  fx.AttachEffect(nullptr);
  fx.Draw(*light);
  ExpectFloats(fx.effect->GetFloats("amplitude"), {0.025f});
  // Both components are divided by s: the aspect 800 / 400 = 2 gives 1, and 1 gives 0.5.
  ExpectFloats(fx.effect->GetFloats("Scale"), {1.0f, 0.5f});
  EXPECT_EQ(fx.effect->GetTechnique(), "MainFX");
}

TEST_F(EffectInputsTest, SetScale4GivesTheFourFloatForm) {
  UsePictureOfSize(1024, 768);
  // This effect declares Scale as float4, where the built-in one is read back with two components.
  // It has both technique names because useScene decides which one is selected.
  const gfx::EffectResult compiled = gfx::CreateEffect(*device, std::string_view(R"(
    float4 Scale;
    texture Mask;
    texture Background;
    technique Main { pass { fragment { void main() { fragColor = Scale; } } } }
    technique MainFX { pass { fragment { void main() { fragColor = Scale.yxzw; } } } }
  )"));
  ASSERT_NE(compiled.effect, nullptr) << compiled.error;
  DS_UnderwaterFX fx;
  fx.scale.SetValue(25);  // s = 0.5
  fx.useScene.value = 1;
  fx.effect = compiled.effect;
  // Called directly, without AttachEffect or Draw, so the effect assigned above stays in place and
  // the values come from this call alone.
  fx.SetScale4(*light);
  const float aspect = 1024.0f / 768.0f;
  // The last two components are the reciprocals of the first two: 2.6667 and 2 give 0.375 and 0.5.
  ExpectFloats(fx.effect->GetFloats("Scale"), {aspect / 0.5f, 2.0f, 0.5f / aspect, 0.5f});
  EXPECT_EQ(fx.effect->GetTechnique(), "MainFX");
}

TEST_F(EffectInputsTest, BackgroundCopyOffsetIsTheShiftInPictureUnitsPlusWraps) {
  UsePictureOfSize(200, 100);
  const struct {
    int dx, dy, wrapX, wrapY;
    float ox, oy;
  } cases[] = {
      {20, -10, 0, 0, 0.1f, -0.1f}, {0, 0, 1, 0, 1.0f, 0.0f}, {-50, 25, 1, 1, 0.75f, 1.25f}};
  // The shift is divided by the picture's width or height and each wrap adds one whole picture:
  // -50 / 200 + 1 = 0.75 and 25 / 100 + 1 = 1.25.
  for (const auto& c : cases) {
    DS_BackgroundCopy copy;
    copy.shift.extraA.value = c.dx;
    copy.shift.extraB.value = c.dy;
    copy.wrapX.value = c.wrapX;
    copy.wrapY.value = c.wrapY;
    copy.AttachEffect(nullptr);
    ASSERT_NE(copy.effect, nullptr);
    copy.Draw(*light);
    ExpectFloats(copy.effect->GetFloats("offset"), {c.ox, c.oy});
    ExpectFloats(copy.effect->GetFloats("Scale"), {2.0f, 1.0f});
  }
}

TEST(PatternInputsTest, RotationMirrorZoomAndAspect) {
  // Without rotation the pattern repeats 1024 / 256 = 4 times across and 768 / 128 = 6 times down;
  // zoom 200 halves both. Mirroring in x negates the first two numbers, even when the 90 degree
  // turn has moved the 4 to second place.
  const struct {
    unsigned angle;
    int mirrorX, mirrorY;
    unsigned zoom;
    std::array<float, 4> transf;
  } cases[] = {
      {90, 0, 0, 100, {0, 4, -6, 0}},  {0, 0, 0, 100, {4, 0, 0, 6}},
      {0, 1, 0, 100, {-4, 0, 0, 6}},   {0, 0, 1, 200, {2, 0, 0, -3}},
      {90, 1, 0, 100, {0, -4, -6, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    DS_PatternBrush brush;
    brush.patternWidth = 256;
    brush.patternHeight = 128;
    brush.angle.value = c.angle;
    brush.mirrorX.value = c.mirrorX;
    brush.mirrorY.value = c.mirrorY;
    brush.zoom.SetValue(c.zoom);
    const PatternInputs in = brush.Inputs(1024, 768);
    // A tolerance is needed because the cosine of 90 degrees is not exactly zero in floating
    // point.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(in.coordTransf[i], c.transf[i], 1e-5f) << i;
    // This is the pattern's own aspect, 256 / 128, and not that of the 1024 x 768 target.
    EXPECT_FLOAT_EQ(in.scale[0], 2.0f);
    EXPECT_FLOAT_EQ(in.scale[1], 1.0f);
  }
}

TEST(PatternInputsTest, OffsetsAndOpacity) {
  DS_PatternBrush brush;
  brush.patternWidth = brush.patternHeight = 64;
  brush.offsetX.SetValue(25);
  brush.offsetY.SetValue(50);
  const PatternInputs in = brush.Inputs(640, 480);
  // The two offsets take opposite signs: 25 across becomes -0.25, while 50 down becomes +0.5.
  EXPECT_FLOAT_EQ(in.offset[0], -0.25f);
  EXPECT_FLOAT_EQ(in.offset[1], 0.5f);
  EXPECT_EQ(brush.timeLine->clockMode.value, 1);
  EXPECT_FLOAT_EQ(in.mixColor[3], brush.timeLine->FadeLevel());
  brush.timeLine->clockMode.value = 0;
  EXPECT_FLOAT_EQ(brush.Inputs(640, 480).mixColor[3], 1.0f);
}

TEST(PatternInputsTest, ThreeFramesOfATenthEachCycleStrictly) {
  DS_PatternBrush brush;
  // At speed 1 the phase advances in seconds, so it can be compared directly with the delays
  // below.
  ASSERT_FLOAT_EQ(brush.speed.scaled, 1.0f);
  brush.delays = {0.1f, 0.1f, 0.1f};
  std::vector<std::uint32_t> shown;
  std::vector<float> switches;
  std::uint32_t last = brush.currentFrame;
  // Frames of 30 ms: a frame is left at the first frame after more than 0.1 s.
  for (int step = 0; step <= 40; ++step) {
    const float t = static_cast<float>(step) * 0.03f;
    brush.Update(t);
    if (brush.currentFrame != last) {
      shown.push_back(brush.currentFrame);
      switches.push_back(t);
      last = brush.currentFrame;
    }
  }
  // The assertion leaves the test early, which keeps begin() + 4 below within the vector.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ((std::vector<std::uint32_t>(shown.begin(), shown.begin() + 4)),
            (std::vector<std::uint32_t>{1, 2, 0, 1}));
  // At 0.09 s the delay has not passed, at 0.12 s it has. The next frame is timed from 0.12, not
  // from 0.10: carrying the excess over would switch again at 0.21, a gap of only 0.09.
  EXPECT_NEAR(switches[0], 0.12f, 1e-4f);
  for (std::size_t i = 1; i < switches.size(); ++i)
    EXPECT_NEAR(switches[i] - switches[i - 1], 0.12f, 1e-4f);
}

TEST(PatternInputsTest, ExactlyTheDelayIsNotEnoughToSwitch) {
  DS_PatternBrush brush;
  brush.delays = {0.5f, 0.5f};
  brush.Update(0.0f);
  brush.speed.phase = 0.5f;  // exactly one delay since the frame began
  brush.speed.SetValue(0);   // the next update adds nothing
  brush.Update(0.1f);
  EXPECT_EQ(brush.currentFrame, 0u);
}

TEST(PatternInputsTest, TimeGoingBackRestartsTheFrameClock) {
  DS_PatternBrush brush;
  brush.delays = {0.1f, 5.0f};
  brush.Update(0.0f);
  // 0.2 s exceeds the first delay, so frame 1 begins here. Its delay of 5 s keeps it showing for
  // the rest of the test.
  brush.Update(0.2f);
  ASSERT_EQ(brush.currentFrame, 1u);
  EXPECT_FLOAT_EQ(brush.frameStart, 0.2f);
  brush.speed.phase = 0.05f;  // a slide restart put the effect clock back
  brush.Update(0.2f);
  // The phase 0.05 lies before the recorded start 0.2, so the start moves back to it and the frame
  // stays. With the old start, frame 1 would last until the phase passed 5.2.
  EXPECT_FLOAT_EQ(brush.frameStart, 0.05f);
  EXPECT_EQ(brush.currentFrame, 1u);
}

TEST(QuadGeometryTest, CornersTakeTextureCoordinatesFromTheSceneSize) {
  // UpdateGeometry takes no size argument, so the scene size has to be published before it runs.
  PublishSceneSize(200.0f, 100.0f);
  DS_BackgroundCopy fx;
  fx.quad.corners[0].value = D3DXVECTOR3{20, 10, 0};
  fx.quad.corners[1].value = D3DXVECTOR3{180, 10, 0};
  fx.quad.corners[2].value = D3DXVECTOR3{20, 90, 0};
  fx.quad.corners[3].value = D3DXVECTOR3{180, 90, 1};
  fx.UpdateGeometry();
  ASSERT_EQ(fx.quadGeometry.vertices.size(), 4u);
  const DX_V::PT& v3 = fx.quadGeometry.vertices[3];
  EXPECT_FLOAT_EQ(v3.x, 180.0f);
  EXPECT_FLOAT_EQ(v3.z, 1.0f);
  // u is 180 / 200 and v is 90 / 100; the corner's z of 1 passes through without affecting either.
  EXPECT_FLOAT_EQ(v3.u, 0.9f);
  EXPECT_FLOAT_EQ(v3.v, 0.9f);
  EXPECT_EQ(fx.quadGeometry.primitiveType, gfx::PrimitiveType::TriangleStrip);
}

TEST(QuadGeometryTest, SubdivideMakesARowByRowGrid) {
  PublishSceneSize(100.0f, 100.0f);
  DS_BackgroundCopy fx;
  fx.quad.corners[0].value = D3DXVECTOR3{0, 0, 0};
  fx.quad.corners[1].value = D3DXVECTOR3{100, 0, 0};
  fx.quad.corners[2].value = D3DXVECTOR3{0, 50, 0};
  fx.quad.corners[3].value = D3DXVECTOR3{100, 50, 0};
  fx.Subdivide(2, 2);
  fx.UpdateGeometry();
  const FXQuadGeometry& g = fx.quadGeometry;
  ASSERT_EQ(g.vertices.size(), 9u);
  // Row j, column i at j * 3 + i: A + (B - A) i / 2 with A on edge 0-2, B on edge 1-3.
  EXPECT_FLOAT_EQ(g.vertices[1].x, 50.0f);
  EXPECT_FLOAT_EQ(g.vertices[1].y, 0.0f);
  EXPECT_FLOAT_EQ(g.vertices[5].x, 100.0f);
  EXPECT_FLOAT_EQ(g.vertices[5].y, 25.0f);
  EXPECT_FLOAT_EQ(g.vertices[7].u, 0.5f);
  EXPECT_FLOAT_EQ(g.vertices[7].v, 0.5f);
  // Each cell gives two triangles that share the diagonal from its second to its third corner: the
  // first cell, with corners 0, 1, 3 and 4, becomes 0, 1, 3 and 3, 1, 4.
  EXPECT_EQ(g.indices, (std::vector<std::uint16_t>{0, 1, 3, 3, 1, 4, 1, 2, 4, 4, 2, 5,
                                                   3, 4, 6, 6, 4, 7, 4, 5, 7, 7, 5, 8}));
  EXPECT_EQ(g.indexedPrimitiveCount, 8u);
  EXPECT_EQ(g.primitiveType, gfx::PrimitiveType::TriangleList);
  // A clone keeps the grid.
  auto clone = fx.Clone();
  EXPECT_EQ(clone->quadGeometry.indices, g.indices);
  EXPECT_EQ(clone->quadGeometry.vertices.size(), 9u);
}

TEST(QuadGeometryTest, GridSizeIsBoundedForSixteenBitIndices) {
  FXQuadGeometry g;
  g.Subdivide(100000, 0);
  // 255 columns need 256 vertices a row, and a grid of 255 by 255 would use indices up to 65535,
  // the largest a 16-bit index holds. Zero rows are raised to one, giving 256 * 2 = 512 vertices.
  EXPECT_EQ(g.columns, 255u);
  EXPECT_EQ(g.rows, 1u);
  EXPECT_EQ(g.vertices.size(), 512u);
  EXPECT_EQ(g.indices.size(), 255u * 6u);
}

TEST(EffectCloneTest, CloneCopiesValuesIdentifierAndPhase) {
  DS_UnderwaterFX fx;
  fx.rippleAmplitude.SetValue(11);
  fx.caption.assign(1, u'x');  // GCC 12 warns falsely (-Wrestrict) on assigning a literal
  // Moves the phase off zero, so that the comparison below shows it was really copied.
  fx.Update(0.1f);
  auto clone = fx.Clone();
  auto* copy = dynamic_cast<DS_UnderwaterFX*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->id, fx.id);
  EXPECT_FLOAT_EQ(copy->rippleAmplitude.scaled, 11 * 0.000125f);
  EXPECT_FLOAT_EQ(copy->speed.phase, fx.speed.phase);
  EXPECT_EQ(copy->caption, u"x");
  // Until Prepare runs, the clone shares its identifier with the source; Prepare gives it a new
  // one and empties the caption.
  copy->Prepare();
  EXPECT_NE(copy->id, fx.id);
  EXPECT_TRUE(copy->caption.empty());
}

TEST(EffectDefaultsTest, EachClassNamesItsLibraryEffectAndSpeed) {
  const struct {
    std::unique_ptr<DS_FX_Constructor> fx;
    std::int64_t effect;
    float speed;
  } cases[] = {{std::make_unique<DS_BackgroundCopy>(), 75, 0.0f},
               {std::make_unique<DS_PatternBrush>(), 78, 1.0f},
               {std::make_unique<DS_UnderwaterFX>(), 88, 25.0f}};
  // The cases own their effects through unique_ptr and cannot be copied, hence the loop by
  // reference.
  for (const auto& c : cases) {
    EXPECT_EQ(c.fx->effectFile.stamp, c.effect);
    EXPECT_EQ(c.fx->effectFile.name, u"common_res.dll");
    EXPECT_FLOAT_EQ(c.fx->speed.scaled, c.speed);
    EXPECT_FLOAT_EQ(c.fx->scale.scaled, 1.0f);
  }
  FakeUndervater light;
  // The light's own effect starts from the same 50 and 25 that the first underwater test relies
  // on.
  EXPECT_EQ(light.effect.rippleAmplitude.value, 50u);
  EXPECT_EQ(light.effect.speed.value, 25u);
  EXPECT_TRUE(light.UsesSceneTexture());
}

}  // namespace
}  // namespace vistrello

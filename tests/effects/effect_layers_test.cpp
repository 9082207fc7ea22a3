// The directional, central, waves, water and light effect layers: the values
// they hand their effects on a fixed clock, their records (binary, JSON and
// older versions), and the built-in effects that stand in for the ones only
// documents carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "effects/bend_fx.h"
#include "effects/cloud_fx.h"
#include "effects/effect_registration.h"
#include "effects/expand_fx.h"
#include "effects/fire_fx.h"
#include "effects/light_fx.h"
#include "effects/light_fx_ii.h"
#include "effects/move_fx.h"
#include "effects/radial_wave_fx.h"
#include "effects/rotation_fx.h"
#include "effects/water_fx.h"
#include "effects/waterfall_fx.h"
#include "effects/waves_fx.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "resources/class_effects.h"
#include "scene/scene_size.h"
#include "tests/effects/effect_test_support.h"
#include "tests/support/record_round_trip.h"

namespace vistrello {
namespace {

using testing::EffectScene;

using testing::ExpectFloats;

constexpr float kPi = 3.14159265f;

// Fixture for checking what a layer hands its effect. Run attaches and draws once; a test then
// changes parameters or sets a phase by hand, draws again and reads the values back from the
// effect. The scene is 1024 x 768, so the aspect in the expected numbers is 4/3.
class LayerInputsTest : public EffectScene {
 protected:
  void SetUp() override {
    // The base comes first because the texture below is made on its device.
    EffectScene::SetUp();
    RegisterEffectReaders();
    PublishSceneSize(1024.0f, 768.0f);
    picture = testing::MakeTexture(*device, 4, 4, [](auto, auto) { return 0xFF808080u; });
    // Whatever link is asked for resolves to the small grey texture, reported as 1024 x 768, so
    // expected values do not depend on its real 4 x 4 size.
    SetLightImageResolver([this](const DS_FileLink3&) {
      return LightImage{picture, 1024, 768, 0.75f};
    });
    UseLight(std::make_unique<DS_2D_Light>());
  }
  void TearDown() override {
    // The published size is shared beyond this fixture, so it is set back to zero for the tests
    // that follow.
    PublishSceneSize(0.0f, 0.0f);
    EffectScene::TearDown();
  }
  // Attaches, steps the clock to `phaseSeconds` in 0.1 s steps, draws.
  void Run(DS_FX_Constructor& fx, float seconds = 0.0f) {
    // With a null argument the layer has to find an effect by itself.
    fx.AttachEffect(nullptr);
    ASSERT_NE(fx.effect, nullptr);
    // Repeated additions of 0.1f drift a little, so the small slack keeps the last step from being
    // lost. For 0.2 s the updates come at 0, 0.1 and 0.2; for 0 there is a single one at 0.
    for (float t = 0.0f; t <= seconds + 1e-4f; t += 0.1f) fx.Update(t);
    device->BeginScene();
    fx.Draw(*light);
    device->EndScene();
  }
  std::vector<float> Floats(const DS_FX_Constructor& fx, const char* name) {
    return fx.effect->GetFloats(name);
  }
  std::shared_ptr<gfx::Texture> picture;
};

TEST_F(LayerInputsTest, DirectionAnglesRunCounterClockwiseFromTheRight) {
  const struct {
    // Picture y grows downwards, so 90 degrees, straight up, is (0, -1).
    unsigned angle;
    float x, y;
  } cases[] = {{0, 1, 0}, {90, 0, -1}, {180, -1, 0}, {270, 0, 1}};
  for (const auto& c : cases) {
    DS_MoveFX move;
    move.directionAngle.value = c.angle;  // stored straight, as a record does
    EXPECT_FLOAT_EQ(move.direction.x, 1.0f) << "not yet: only copies recompute";
    DS_MoveFX copy(move);
    EXPECT_NEAR(copy.direction.x, c.x, 1e-6f) << c.angle;
    EXPECT_NEAR(copy.direction.y, c.y, 1e-6f) << c.angle;
    // The last case goes to 360, a full turn. The result is compared with that of a copy, which
    // recomputes from the stored angle.
    copy.directionAngle.SetValue(c.angle + 90);  // a change through the parameter recomputes
    DS_MoveFX turned(copy);
    EXPECT_NEAR(copy.direction.x, turned.direction.x, 1e-6f);
  }
}

TEST_F(LayerInputsTest, MoveSwingsBetweenMinusStrengthAndBackStrength) {
  DS_MoveFX move;  // A = 0.01, B = 0, sinusoidal, 1 rad per second
  move.directionAngle.SetValue(90);
  move.timeLine->clockMode.value = 0;
  // sin p = 1 at p = pi / 2: Direction = -A x direction = (0, 0.01).
  Run(move, 0.0f);
  // Run's last update was at time 0, so another Update(0) lets no time pass and the phase stays
  // where it is put. The other tests that set a phase by hand rely on the same thing.
  move.speed.phase = kPi / 2.0f;
  move.Update(0.0f);
  move.Draw(*light);
  ExpectFloats(Floats(move, "Direction"), {0.0f, 0.01f});
  // sin p = -1 puts the swing on its back half, where the back strength B applies; with B = 0 the
  // picture rests.
  move.speed.phase = -kPi / 2.0f;
  move.Update(0.0f);
  move.Draw(*light);
  ExpectFloats(Floats(move, "Direction"), {0.0f, 0.0f});
  ExpectFloats(Floats(move, "Scale"), {1024.0f / 768.0f, 1.0f});
  EXPECT_EQ(move.effect->GetTechnique(), "Main");
}

TEST_F(LayerInputsTest, ExpandTriangleWaveRunsFromContractionToExpansion) {
  DS_ExpandFX expand;  // out 0.25, in 0, triangle
  // 256 / 1024 and 192 / 768 both give 0.25; the z of 7 has no place in the two-float centre.
  expand.center.value = D3DXVECTOR3{256.0f, 192.0f, 7.0f};
  Run(expand);
  expand.speed.phase = 0.0f;
  expand.Update(0.0f);
  expand.Draw(*light);
  ExpectFloats(Floats(expand, "amplitude"), {0.0f, 0.0f});
  ExpectFloats(Floats(expand, "center"), {0.25f, 0.25f});
  // The triangle is at its low end at p = 0 and at its high end at p = pi. The first float carries
  // the expansion and the second the contraction, so here the full 0.25 stands in the first.
  expand.speed.phase = kPi;
  expand.Update(0.0f);
  expand.Draw(*light);
  ExpectFloats(Floats(expand, "amplitude"), {0.25f, 0.0f});
  expand.inAmplitude.SetValue(20);  // B = 0.1: at p = 0 the picture contracts by B
  expand.speed.phase = 0.0f;
  expand.Update(0.0f);
  expand.Draw(*light);
  ExpectFloats(Floats(expand, "amplitude"), {0.0f, 0.1f});
}

TEST_F(LayerInputsTest, RadialWaveSetsItsScaleCentreAndTime) {
  DS_RadialWaveFX wave;
  wave.waveAmplitude.SetValue(40);
  // Updates up to 0.2 s at 50 per second bring the phase to 10, and the effect gets it times 0.08
  // with the sign of the direction: -0.8, then 0.8 once the direction is 1.
  Run(wave, 0.2f);  // speed 50 per second
  ExpectFloats(Floats(wave, "bg_scale_factor"), {1.0f, 2.25f});
  ExpectFloats(Floats(wave, "center"), {0.5f, 0.5f});
  ExpectFloats(Floats(wave, "frequency"), {1000.0f}, 0.1f);
  ExpectFloats(Floats(wave, "amplitude"), {0.01f});
  ExpectFloats(Floats(wave, "time"), {-10.0f * 0.08f});
  wave.waveDirection.value = 1;
  // Drawn without an update, so the phase is still 10 and just the sign changes.
  wave.Draw(*light);
  ExpectFloats(Floats(wave, "time"), {10.0f * 0.08f});
}

TEST_F(LayerInputsTest, WaterfallBandsRunAThirdApartAndPeakHalfWay) {
  DS_WaterfallFX fall;
  fall.waveCount.value = 3;
  fall.strength.SetValue(100);  // 0.4
  fall.noiseAmplitude.SetValue(30);
  fall.speed.SetValue(5);  // 0.1 per second
  Run(fall, 0.0f);
  ASSERT_EQ(fall.waves.size(), 3u);
  fall.speed.phase = 0.5f;
  fall.Update(0.0f);
  // f = 0.5, 0.8333, 0.1667: opacity 1 at f = 0.5.
  EXPECT_NEAR(fall.waves[0].opacity, 1.0f, 1e-5f);
  // The opacity is 1 - |2f - 1|, which gives 1 - 0.6667 = 0.3333 for f = 0.8333.
  EXPECT_NEAR(fall.waves[1].opacity, 1.0f - std::fabs(2 * 0.8333333f - 1), 1e-4f);
  // The shift grows with f up to the strength of 0.4: -0.2 here, and about -0.0667 for the third
  // band at f = 1/6.
  EXPECT_NEAR(fall.waves[0].shiftX, -0.4f * 0.5f, 1e-5f);
  EXPECT_NEAR(fall.waves[2].shiftX, -0.4f * (1.0f / 6.0f), 1e-4f);
  // At f = 0 the band is invisible, and the same formula gives 0 as f nears 1, so its jump back to
  // the start of the run does not show.
  fall.speed.phase = 0.0f;
  fall.Update(0.0f);
  EXPECT_NEAR(fall.waves[0].opacity, 0.0f, 1e-6f);
  fall.Draw(*light);
  ExpectFloats(Floats(fall, "noise_amplitude"), {0.003f});
  ExpectFloats(Floats(fall, "base_color"), {1.0f, 1.0f, 1.0f});
  // The built-in effect takes every band at once, in arrays (an effect with
  // only "Noise" and "ColorWaves" gets them band by band).
  EXPECT_EQ(fall.effect->GetTechnique(), "Falls");
  ExpectFloats(Floats(fall, "ripple"), {1.0f});
  ExpectFloats(Floats(fall, "band_count"), {3.0f});
  const std::vector<float> shifts = Floats(fall, "band_shifts");
  const std::vector<float> opacities = Floats(fall, "band_transluencies");
  // At least, not exactly: an effect's array may have room for more bands than the three in use.
  // The shifts lie as x, y pairs, so three bands take six floats.
  ASSERT_GE(shifts.size(), 6u);
  ASSERT_GE(opacities.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(shifts[2 * i], fall.waves[i].shiftX);
    EXPECT_FLOAT_EQ(shifts[2 * i + 1], fall.waves[i].shiftY);
    EXPECT_FLOAT_EQ(opacities[i], fall.waves[i].opacity);
  }
}

TEST_F(LayerInputsTest, MutedWaterfallSetsItsTexturesAndDrawsNothing) {
  DS_WaterfallFX fall;
  // The three-band test ends on the technique "Falls". Here the muted layer has to stop before it
  // picks a technique, so the effect's first one is still current after the draw.
  fall.waveCount.value = 2;
  fall.muted.value = 1;
  Run(fall, 0.3f);
  EXPECT_EQ(fall.effect->GetTechnique(), "Noise") << "the first technique stays current";
  EXPECT_TRUE(Floats(fall, "shift") == std::vector<float>({0.0f, 0.0f}));
}

TEST_F(LayerInputsTest, WaterfallBeyondTheCombinedBandsDrawsBandByBand) {
  DS_WaterfallFX fall;
  // One band past the limit of the combined arrays is enough to switch to the other way of
  // drawing.
  fall.waveCount.value = DS_WaterfallFX::kMaxCombinedBands + 1;
  fall.noiseAmplitude.SetValue(30);
  Run(fall, 0.3f);
  EXPECT_EQ(fall.effect->GetTechnique(), "ColorWaves");
  // Drawn one by one, the bands overwrite the same value in turn, so after the draw the effect
  // holds that of the last band.
  ExpectFloats(Floats(fall, "transluency"), {fall.waves.back().opacity});
}

TEST_F(LayerInputsTest, WaterfallBandCountIsBounded) {
  DS_WaterfallFX fall;
  // A record can carry such a count. The parameter keeps it, and attaching has to bound the list
  // of bands; sizing the list by the raw number would ask for four billion entries.
  fall.waveCount.value = 4000000000u;
  fall.AttachEffect(nullptr);
  EXPECT_EQ(fall.waves.size(), DS_WaterfallFX::kMaxBands);
}

// Every order of a rectangle's corners that stores a simple quad: corners 0
// and 3 opposite, as the area's grid has them (8 of the 24).
std::vector<std::array<D3DXVECTOR3, 4>> CornerOrders(float left, float top, float right,
                                                     float bottom) {
  // In the index, bit 0 says right and bit 1 says bottom, so diagonally opposite corners differ in
  // both bits: 0 ^ 3 = 3 and 1 ^ 2 = 3.
  const std::array<D3DXVECTOR3, 4> box{D3DXVECTOR3{left, top, 0}, D3DXVECTOR3{right, top, 0},
                                       D3DXVECTOR3{left, bottom, 0}, D3DXVECTOR3{right, bottom, 0}};
  // Sorted, so next_permutation starts at the first of the 24 orders and misses none.
  std::array<int, 4> order{0, 1, 2, 3};
  std::vector<std::array<D3DXVECTOR3, 4>> orders;
  do {
    // Four choices for corner 0 fix corner 3 as its opposite, and the two left over can go either
    // way round: 4 x 2 = 8 orders remain.
    if ((order[0] ^ order[3]) != 3) continue;  // 0 and 3 side by side: folded over
    orders.push_back({box[order[0]], box[order[1]], box[order[2]], box[order[3]]});
  } while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

// What the area's corners are stored in does not change how the cloud, the
// fire and the waterfall lie in it: the cloud's horizon is its bottom edge,
// the fire stands on it, the waterfall fades out most at its left and right.
TEST_F(LayerInputsTest, AreaCoordinatesGoByWhereTheCornersAreNotByTheirOrder) {
  const float left = 128, top = 96, right = 896, bottom = 480;  // of 1024 x 768
  const auto orders = CornerOrders(left, top, right, bottom);
  ASSERT_EQ(orders.size(), 8u);
  for (std::size_t n = 0; n < orders.size(); ++n) {
    SCOPED_TRACE("corner order " + std::to_string(n));
    // Where a vertex lies in the area, from 0 at the left or top edge to 1 at the right or bottom
    // edge. It is worked out from the position, so it holds for whichever order the corners came
    // in.
    const auto across = [&](const DX_V::PT& v) { return (v.x - left) / (right - left); };
    const auto down = [&](const DX_V::PT& v) { return (v.y - top) / (bottom - top); };

    DS_CloudFX cloud;
    for (std::size_t i = 0; i < 4; ++i) cloud.quad.corners[i].value = orders[n][i];
    Run(cloud);
    ASSERT_EQ(cloud.quadGeometry.vertices.size(), 9u);
    for (const DX_V::PT& v : cloud.quadGeometry.vertices) {
      EXPECT_NEAR(v.u, across(v), 1e-5f);
      // v is 0 at the bottom edge, the horizon, and 1 at the top.
      EXPECT_NEAR(v.v, 1.0f - down(v), 1e-5f);
    }
    // As fractions of the picture, the area is 768 / 1024 = 0.75 wide and starts at 128 / 1024 =
    // 0.125. Down the picture it starts from the bottom edge, 480 / 768 = 0.625, and runs -0.5 to
    // the top edge at 0.125.
    ExpectFloats(Floats(cloud, "mask_tex_shift"),
                 {0.75f, 0.125f, (top - bottom) / 768.0f, bottom / 768.0f});

    DS_FireFX fire;
    fire.repeat.SetValue(200);  // r = 2
    for (std::size_t i = 0; i < 4; ++i) fire.quad.corners[i].value = orders[n][i];
    // Attaching already builds the grid, 9 x 9 vertices for the fire, so no draw is needed to
    // check it.
    fire.AttachEffect(nullptr);
    ASSERT_EQ(fire.quadGeometry.vertices.size(), 81u);
    for (const DX_V::PT& v : fire.quadGeometry.vertices) {
      // With r = 2, u runs from 0 to 0.5 across the area.
      EXPECT_NEAR(v.u, across(v) / fire.repeat.scaled, 1e-5f);
      EXPECT_NEAR(v.v, down(v), 1e-5f);
    }

    // The waterfall's effect places each vertex of its 3 x 3 grid by its
    // number, turned when the layer says so; the fades are alike at opposite
    // edges.
    DS_WaterfallFX fall;
    fall.waveCount.value = 1;
    for (std::size_t i = 0; i < 4; ++i) fall.quad.corners[i].value = orders[n][i];
    Run(fall);
    const std::vector<float> turned = Floats(fall, "area_turned");
    ASSERT_EQ(turned.size(), 1u);
    // Distance to the nearer edge, which is the same for p and 1 - p. An order that mirrors the
    // area therefore passes as it is; an order that exchanges its axes needs the turn.
    const auto edge = [](float p) { return std::min(p, 1.0f - p); };
    for (std::size_t k = 0; k < fall.quadGeometry.vertices.size(); ++k) {
      const DX_V::PT& v = fall.quadGeometry.vertices[k];
      // Vertices count along a row of three first: vertex 5 is column 2, row 1, so (1, 0.5).
      float x = static_cast<float>(k % 3) * 0.5f, y = static_cast<float>(k / 3) * 0.5f;
      // Without this swap, the orders that exchange the axes would fade at the top and bottom
      // where they should fade at the sides.
      if (turned[0] != 0.0f) std::swap(x, y);
      EXPECT_NEAR(edge(x), edge(across(v)), 1e-5f) << "vertex " << k;
      EXPECT_NEAR(edge(y), edge(down(v)), 1e-5f) << "vertex " << k;
    }
  }
}

TEST_F(LayerInputsTest, CloudPerspectiveAndTextureShift) {
  DS_CloudFX cloud;
  cloud.quad.corners[0].value = D3DXVECTOR3{0, 0, 0};
  cloud.quad.corners[1].value = D3DXVECTOR3{1024, 0, 0};
  cloud.quad.corners[2].value = D3DXVECTOR3{0, 384, 0};
  cloud.quad.corners[3].value = D3DXVECTOR3{1024, 384, 0};
  // Depth and height are set to values that scale to 2, which keeps the expected numbers short.
  cloud.perspective.depth.SetValue(50);  // b = 2
  cloud.perspective.height.SetValue(8);  // c = 2
  Run(cloud);
  ExpectFloats(Floats(cloud, "tex_shift"), {1, 1, 0, 0});
  ExpectFloats(Floats(cloud, "PX_Transform"), {0.5f});
  ExpectFloats(Floats(cloud, "PY_TransformH"), {2.0f});
  ExpectFloats(Floats(cloud, "PY_TransformZ"), {2.0f});
  // Both axes are divided by 0.4, the first after the aspect: 1.3333 / 0.4 = 3.3333 and 1 / 0.4 =
  // 2.5.
  ExpectFloats(Floats(cloud, "Scale"), {(1024.0f / 768.0f) / 0.4f, 2.5f});
  // The area is the top half of the picture, its v running up from the
  // horizon at its bottom edge.
  ExpectFloats(Floats(cloud, "mask_tex_shift"), {1.0f, 0.0f, -0.5f, 0.5f});
  // The flip turns the second float to -1 and the fourth to 1, and the shift of 30 arrives in the
  // third as -0.3. A draw is enough for both to take effect.
  cloud.perspective.flipped.value = 1;
  cloud.perspective.textureShift.SetValue(30);
  cloud.Draw(*light);
  ExpectFloats(Floats(cloud, "tex_shift"), {1, -1, -0.3f, 1});
  EXPECT_EQ(cloud.effect->GetTechnique(), "Main");
}

TEST_F(LayerInputsTest, RotationTurnsAboutItsCentreAndToleratesNoStretch) {
  DS_RotationFX rotation;
  rotation.speed.SetValue(200);     // 1 rad per second
  rotation.stretch.SetValue(2000);  // k = 2
  Run(rotation, 0.0f);
  // A quarter turn: the cosines vanish, so the two floats off the diagonal show the sine and the
  // stretch by themselves.
  rotation.speed.phase = kPi / 2.0f;
  rotation.Update(0.0f);
  rotation.Draw(*light);
  // RotationZ(pi/2) = (0, 1, -1, 0); M12 x 2, M21 / 2.
  ExpectFloats(Floats(rotation, "coord_transf"), {0.0f, 2.0f, -0.5f, 0.0f});
  ExpectFloats(Floats(rotation, "offset"), {-0.5f, -0.5f});
  ExpectFloats(Floats(rotation, "mix_color"), {1, 1, 1, 1});
  rotation.reverse.value = 1;
  // A stretch of 0 cannot be divided by; the expected matrix is that of an unstretched turn, as
  // with k = 1. The signs are exchanged because the turn is now reversed.
  rotation.stretch.SetValue(0);
  rotation.Update(0.0f);
  rotation.Draw(*light);
  ExpectFloats(Floats(rotation, "coord_transf"), {0.0f, -1.0f, 1.0f, 0.0f});
  // A tilted stretch axis: R = Rz(-t) M Rz(t) keeps the turn's trace.
  rotation.stretch.SetValue(3000);
  rotation.tilt.value = 30;
  rotation.Draw(*light);
  const std::vector<float> r = Floats(rotation, "coord_transf");
  // The first and last floats are the diagonal. Turning the axis there and back leaves their sum
  // unchanged, and for a quarter turn it is 2 cos(pi / 2) = 0, whatever the stretch and tilt.
  EXPECT_NEAR(r[0] + r[3], 0.0f, 1e-5f);
}

TEST_F(LayerInputsTest, BendSwingsBetweenItsAnglesWithTheFourFloatScale) {
  DS_BendFX bend;
  bend.forwardAngle.SetValue(100);  // 0.2
  bend.backAngle.SetValue(50);      // 0.1
  bend.bend.SetValue(25);
  Run(bend);
  // The sine is 1 here and -1 further down, so the two draws show the ends of the swing: the
  // forward angle as it is, and the back angle negated.
  bend.speed.phase = kPi / 2.0f;
  bend.Update(0.0f);
  bend.Draw(*light);
  ExpectFloats(Floats(bend, "Angle"), {0.2f});
  bend.speed.phase = -kPi / 2.0f;
  bend.Update(0.0f);
  bend.Draw(*light);
  ExpectFloats(Floats(bend, "Angle"), {-0.1f});
  ExpectFloats(Floats(bend, "Bend"), {0.5f});
  ExpectFloats(Floats(bend, "Center"), {0.5f, 0.5f});
  // The aspect, 4/3, comes with its inverse, 3/4, in the third float.
  ExpectFloats(Floats(bend, "Scale"), {1024.0f / 768.0f, 1.0f, 0.75f, 1.0f});
}

TEST_F(LayerInputsTest, WavesDirections) {
  DS_WavesFX waves;
  // Updates at 0 and 0.1 s bring the phase to 2.5.
  Run(waves, 0.1f);
  ExpectFloats(Floats(waves, "direction"), {-1.0f, 0.0f});
  ExpectFloats(Floats(waves, "direction_n"), {0.0f, 1.0f});
  ExpectFloats(Floats(waves, "frequency"), {1.0f / 0.026f}, 1e-3f);
  ExpectFloats(Floats(waves, "amplitude"), {0.0125f});
  ExpectFloats(Floats(waves, "time"), {2.5f * 0.08f});
  // Displacement is across the direction of travel by default, here along y. With 1 it follows the
  // travel, so both directions become (-1, 0).
  waves.displaceAlong.SetValue(1);
  waves.Draw(*light);
  ExpectFloats(Floats(waves, "direction_n"), {-1.0f, 0.0f});
}

TEST_F(LayerInputsTest, WaterDefaults) {
  DS_WaterFX water;
  // The default flow is a unit vector at 40 degrees, ready from construction on, before an effect
  // is attached.
  EXPECT_NEAR(water.flowDirection[0], 0.766f, 1e-3f);
  EXPECT_NEAR(water.flowDirection[1], 0.643f, 1e-3f);
  Run(water, 0.0f);
  ExpectFloats(Floats(water, "P1"), {-0.998f, -1.0f, -0.998f});
  ExpectFloats(Floats(water, "P2"), {1.0f, 1.0327f, 1.0f});
  // The unit vector along (1, 2, 0): 1 and 2 divided by the square root of 5.
  ExpectFloats(Floats(water, "Vhalf"), {0.4472f, 0.8944f, 0.0f});
  ExpectFloats(Floats(water, "Color"), {1.0f, 1.0f, 1.0f});
  ExpectFloats(Floats(water, "Scale"), {(1024.0f / 768.0f) / 0.6f, 1.0f / 0.6f});
  EXPECT_NE(water.bumpTexture, nullptr) << "library picture 89";
  // Horizons at the ends of the range stay finite.
  for (unsigned stored : {0u, 10000u}) {
    water.horizon.SetValue(stored);
    water.Draw(*light);
    for (float v : Floats(water, "P2")) EXPECT_TRUE(std::isfinite(v)) << stored;
  }
}

TEST_F(LayerInputsTest, LightPulseBlinkAndFlicker) {
  // The trailing underscore tells the layer under test from the fixture's `light`, which it is
  // drawn with.
  DS_LightFX light_;
  light_.flicker.value = 1;
  Run(light_, 0.0f);
  // 0.5 is not above 0.5: the light is off.
  ExpectFloats(Floats(light_, "multiplier"), {0.0f});
  // Without blinking, phase 0 is the middle of the pulse: half of the full 0.4 gives 0.2.
  light_.flicker.value = 0;
  light_.Draw(*light);
  ExpectFloats(Floats(light_, "multiplier"), {0.2f});
  light_.flicker.value = 2;
  light_.Draw(*light);
  // The flicker has no fixed value to expect, so the test checks the range from 0 to the full
  // level.
  const float noisy = Floats(light_, "multiplier")[0];
  EXPECT_GE(noisy, 0.0f);
  EXPECT_LE(noisy, 0.4f);
}

TEST_F(LayerInputsTest, LightTwoChoosesItsTechniqueByBlendKind) {
  // The position in this list is the blend kind that selects the technique.
  const char* const techniques[] = {"Blend_Normal", "Blend_Screen", "PS_ColorDodge", "Blend_Sum"};
  DS_LightFX_II light2;
  light2.brightness.SetValue(50);
  // Red sits in the low byte, so this arrives in BlendColor as (1, 0, 0), followed by the
  // brightness of 0.5 in the fourth float.
  light2.tint.value = 0x0000FF;  // red
  Run(light2);
  for (int kind = 0; kind < 4; ++kind) {
    light2.blendKind.value = kind;
    light2.Draw(*light);
    EXPECT_EQ(light2.effect->GetTechnique(), techniques[kind]);
  }
  // The loop ended on kind 3, so "Blend_Sum" is the technique that must still be current after a
  // kind outside the list.
  light2.blendKind.value = 9;
  light2.Draw(*light);
  EXPECT_EQ(light2.effect->GetTechnique(), "Blend_Sum") << "an unknown kind keeps the current one";
  ExpectFloats(Floats(light2, "BlendColor"), {1.0f, 0.0f, 0.0f, 0.5f});
  EXPECT_TRUE(light2.quadGeometry.subdivided());
}

// --- Records ---

using testing::BytesOf;

// Goes through the layer registry, which picks the class by the name in the record; the tests
// register the effect readers before they call it.
std::unique_ptr<DS_ABObj_Constructor> ReadBack(const std::vector<std::uint8_t>& bytes) {
  return testing::ReadWhole(LayerRegistry(), bytes);
}

// Holds a function that makes the layer, so a test gets a fresh one and can change it freely.
struct LayerCase {
  const char* name;
  std::function<std::unique_ptr<DS_FX_Constructor>()> make;
};

std::vector<LayerCase> Cases() {
  return {
      {"DS_MoveFX",
       [] {
         auto m = std::make_unique<DS_MoveFX>();
         m->motion.value = 1;
         m->backStrength.SetValue(17);
         m->directionAngle.value = 33;
         m->strength.SetValue(90);
         return m;
       }},
      {"DS_WaterfallFX",
       [] {
         auto w = std::make_unique<DS_WaterfallFX>();
         w->waveOpacity.SetValue(20);
         w->waveCount.value = 4;
         w->noiseAmplitude.SetValue(11);
         // Fields named as spare belong to the record as well: one left out on reading would shift
         // or change what follows.
         w->spareLevel.SetValue(3);
         w->threshold.SetValue(250);
         w->noiseImage = DS_ImageFileLink(8, kCommonLibraryName);
         w->waveColor.value = 0x123456;
         w->muted.value = 1;
         return w;
       }},
      {"DS_CloudFX",
       [] {
         auto c = std::make_unique<DS_CloudFX>();
         c->color1.value = 0xABCDEF;
         c->color2.value = 0x010203;
         c->cloudImage = DS_ImageFileLink(8, kCommonLibraryName);
         c->spareImage = DS_ImageFileLink(19, kCommonLibraryName);
         // Distinct numbers from 5 to 11: two fields read into each other's place would come out
         // as different bytes.
         c->threshold.SetValue(5);
         c->density.SetValue(6);
         c->perspective.depth.SetValue(7);
         c->perspective.height.SetValue(8);
         c->perspective.textureShift.SetValue(9);
         c->perspective.flipped.value = 1;
         c->perspective.spareA.SetValue(10);
         c->perspective.spareB.SetValue(11);
         return c;
       }},
      {"DS_ExpandFX",
       [] {
         auto e = std::make_unique<DS_ExpandFX>();
         e->outAmplitude.SetValue(70);
         e->inAmplitude.SetValue(30);
         e->waveform.value = 1;
         e->center.value = D3DXVECTOR3{1, 2, 3};
         return e;
       }},
      {"DS_RadialWaveFX",
       [] {
         auto r = std::make_unique<DS_RadialWaveFX>();
         r->waveAmplitude.SetValue(12);
         r->frequency.SetValue(13);
         r->wavelength.SetValue(14);
         r->waveDirection.value = 1;
         return r;
       }},
      {"DS_RotationFX",
       [] {
         auto r = std::make_unique<DS_RotationFX>();
         r->stretch.SetValue(1500);
         r->tilt.value = 20;
         r->reverse.value = 1;
         return r;
       }},
      {"DS_BendFX",
       [] {
         auto b = std::make_unique<DS_BendFX>();
         b->forwardAngle.SetValue(1);
         b->backAngle.SetValue(2);
         b->bend.SetValue(3);
         b->motion.value = 1;
         return b;
       }},
      {"DS_WavesFX",
       [] {
         auto w = std::make_unique<DS_WavesFX>();
         w->swell.SetValue(80);
         w->waveSpacing.SetValue(90);
         w->travelAngle.value = 45;
         w->displaceAlong.value = 1;
         return w;
       }},
      {"DS_WaterFX",
       [] {
         auto w = std::make_unique<DS_WaterFX>();
         w->horizon.SetValue(1);
         w->bumpScale.SetValue(2);
         w->flowRate.SetValue(3);
         w->rippleScale.SetValue(4);
         w->flowAngle.value = 5;
         w->shadows.SetValue(6);
         w->lightHeight.SetValue(7);
         w->waterColor.value = 0x808080;
         w->bumpImage = DS_ImageFileLink(62, kCommonLibraryName);
         return w;
       }},
      {"DS_LightFX",
       [] {
         auto l = std::make_unique<DS_LightFX>();
         l->brightness.SetValue(75);
         l->flicker.value = 2;
         return l;
       }},
      {"DS_LightFX_II",
       [] {
         auto l = std::make_unique<DS_LightFX_II>();
         l->brightness.SetValue(75);
         l->flicker.value = 3;
         l->blendKind.value = 2;
         l->tint.value = 0x00FF00;
         return l;
       }},
  };
}

TEST(EffectLayerRecordTest, EveryLayerReadsBackToTheSameBytesInBinaryAndJson) {
  RegisterEffectReaders();
  for (const LayerCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    // Speed, scale and area belong to the common base of these layers, so they are set here once
    // instead of in each case.
    layer->speed.SetValue(21);
    layer->scale.SetValue(60);
    layer->quad.corners[2].value = D3DXVECTOR3{5, 6, 7};
    const std::vector<std::uint8_t> bytes = BytesOf(*layer);
    auto read = ReadBack(bytes);
    ASSERT_NE(read, nullptr);
    // The layers are compared by what they write: a value lost or misplaced on reading changes the
    // second set of bytes.
    EXPECT_EQ(BytesOf(*read), bytes);
    auto* fx = dynamic_cast<DS_FX_Constructor*>(read.get());
    ASSERT_NE(fx, nullptr);
    // Looks at one value directly, since the comparison above sees the layer just through its
    // writer.
    EXPECT_EQ(fx->speed.value, 21u);
    // A clone carries everything too.
    EXPECT_EQ(BytesOf(*fx->Clone()), bytes);

    // The layer read from JSON is held to the binary bytes, so a field missing from the JSON route
    // shows up here too.
    auto fromJson = testing::LayerFromJson(testing::JsonOf(*layer));
    ASSERT_NE(fromJson, nullptr);
    EXPECT_EQ(BytesOf(*fromJson), bytes);
  }
}

TEST(EffectLayerRecordTest, StraightStoredAnglesTakeEffectInTheRenderCopy) {
  RegisterEffectReaders();
  DS_WavesFX waves;
  waves.travelAngle.value = 90;
  auto read = ReadBack(BytesOf(waves));
  auto& fromRecord = dynamic_cast<DS_WavesFX&>(*read);
  // Reading stores the angle of 90 and leaves the derived direction at its default (1, 0). The
  // clone computes it from the angle and gets (0, -1).
  EXPECT_FLOAT_EQ(fromRecord.travelDirection[0], 1.0f);
  auto copy = fromRecord.Clone();
  EXPECT_NEAR(static_cast<DS_WavesFX&>(*copy).travelDirection[1], -1.0f, 1e-6f);
}

TEST(EffectLayerRecordTest, MoveVersionOneMovesEquallyFarBothWays) {
  RegisterEffectReaders();
  DS_MoveFX source;
  source.strength.SetValue(123);
  DocumentWriter writer;
  // The older record is put together by hand: the motion, then the common direction part, with no
  // back strength. The parts have to come in the order the reader takes them.
  writer.BeginRecord(DS_MoveFX::kClassName, 1);
  WriteParam32(writer, source.motion, "motion", Primitive32::kULong);
  source.WriteDirectionRecord(writer);
  writer.EndRecord();
  auto read = ReadBack(writer.TakeBytes());
  auto& move = dynamic_cast<DS_MoveFX&>(*read);
  // With none in the record, the back strength is taken from the strength, both as stored and as
  // scaled, since drawing works with the scaled one.
  EXPECT_EQ(move.backStrength.value, 123u);
  EXPECT_FLOAT_EQ(move.backStrength.scaled, move.strength.scaled);
}

TEST(EffectLayerRecordTest, RadialWaveVersionOneCarriesOnlyTheCentre) {
  RegisterEffectReaders();
  DS_RadialWaveFX source;
  source.center.value = D3DXVECTOR3{40, 50, 0};
  DocumentWriter writer;
  writer.BeginRecord(DS_RadialWaveFX::kClassName, 1);
  // The central part is the whole of the older record. The wave's own parameters are not in it and
  // must keep the defaults of a new layer, such as the scaled wavelength of 25.
  source.WriteCentralRecord(writer);
  writer.EndRecord();
  auto read = ReadBack(writer.TakeBytes());
  auto& wave = dynamic_cast<DS_RadialWaveFX&>(*read);
  EXPECT_FLOAT_EQ(wave.center.value.y, 50.0f);
  EXPECT_FLOAT_EQ(wave.wavelength.scaled, 25.0f);
  EXPECT_EQ(wave.waveDirection.value, 0);
}

TEST(EffectLayerRecordTest, ClassesWithoutALibraryEffectRegisterABuiltInOne) {
  RegisterEffectReaders();
  // Registering the readers also has to enter an effect for these classes; without an entry the
  // lookup comes back empty.
  for (const char* name : {"DS_RotationFX", "DS_BendFX", "DS_CloudFX", "DS_WaterfallFX"})
    EXPECT_TRUE(FindClassEffect(name).has_value()) << name;
}

}  // namespace
}  // namespace vistrello

// The rules every particle system shares: reset, colour, twinkling, edge
// tests, the time-line fade of the drawn colour and the sprite-array protocol.
#include <gtest/gtest.h>

#include <cstdint>

#include "particle_test_util.h"
#include "particles/particle_system.h"

namespace vistrello {
namespace {

using test::Build;

TEST(ParticleColorTest, ColourFromTheControlsColourrefOpacityAndFade) {
  struct Case {
    D3DCOLOR colorref;
    unsigned transparency;  // percent
    float fade;
    D3DCOLOR expected;
  };
  // A COLORREF is 0x00BBGGRR and the result is ARGB, so red and blue change places: 0x332211
  // becomes 0x112233. Opacity and fade go into the alpha byte alone; with fade 0 the colour bytes
  // stay.
  const Case cases[] = {
      {0x00332211, 0, 1.0f, 0xFF112233},   // red is the low byte of a COLORREF
      {0x00FFFFFF, 50, 1.0f, 0x7FFFFFFF},  // 255 - 127.5 = 127.5 -> 127
      {0x000000FF, 0, 0.5f, 0x7FFF0000},   // 127.5 truncates
      {0x0000FF00, 0, 0.0f, 0x0000FF00},  {0x00FF0000, 100, 1.0f, 0x000000FF},
  };
  for (const Case& c : cases) {
    DS_SparkleConstructor control;
    control.color.value = c.colorref;
    control.transparency.SetValue(c.transparency);
    Particle p;
    p.fade = c.fade;
    UpdateParticleColor(p, control);
    EXPECT_EQ(p.color, c.expected) << std::hex << c.colorref << " " << c.fade;
  }
}

TEST(ParticleColorTest, DrawnAlphaIsScaledByTheTimeLineFadeLevel) {
  DS_SparkleConstructor control;
  EXPECT_EQ(control.ParticleColor(0xC8123456), 0xC8123456u);  // always visible
  // Half-way through the fade-in of an explicit range.
  control.timeLine->mode.value = 2;
  // The range fades in from 0 to 2 s, so 1 s is level 0.5.
  control.timeLine->ranges.insert(VisibleRange{0.0f, 10.0f, 2.0f, 8.0f});
  control.timeLine->currentTime = 1.0f;
  // Stops here if the level is not one half, since the halved alpha below would then mean nothing.
  ASSERT_FLOAT_EQ(control.timeLine->FadeLevel(), 0.5f);
  EXPECT_EQ(control.ParticleColor(0xC8123456), 0x64123456u);  // 200 -> 100
  // Lighting ignores the fade; grass and flower apply it only in clock mode 1.
  DS_LightingConstructor lighting;
  DS_GrassConstructor grass;
  DS_FlowerConstructor flower;
  for (DS_ParticleSystemCtrl* c :
       {static_cast<DS_ParticleSystemCtrl*>(&lighting), static_cast<DS_ParticleSystemCtrl*>(&grass),
        static_cast<DS_ParticleSystemCtrl*>(&flower)}) {
    // A level of 0 would make a sparkle fully transparent, so an unchanged colour shows that these
    // three layers leave the fade out.
    c->timeLine->mode.value = 2;  // no range: fade level 0
    EXPECT_EQ(c->ParticleColor(0xFF00FF00), 0xFF00FF00u);
  }
  grass.timeLine->clockMode.value = 1;
  flower.timeLine->clockMode.value = 1;
  // Clock mode 1 brings the fade in: alpha 0xFF times level 0 gives 0, while the colour bytes are
  // kept.
  EXPECT_EQ(grass.ParticleColor(0xFF00FF00), 0x0000FF00u);
  EXPECT_EQ(flower.ParticleColor(0xFF00FF00), 0x0000FF00u);
}

TEST(ResetParticleTest, ClearsTimersAndTakesTheTwinkleSignFromOneRandomDraw) {
  DS_SparkleConstructor control;
  control.twinkleRate = 0.5f;
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    crt::srand(seed);
    // The test looks at the first draw and then seeds again, so ResetParticle gets the same
    // number. An odd draw makes the rate negative. If another draw came before the sign, the two
    // would no longer agree.
    const bool odd = (crt::rand() & 1) != 0;
    crt::srand(seed);
    Particle p;
    p.timerA = p.timerB = p.holdUntil = p.holdClock = 3.0f;
    p.reentering = 1;
    p.holding = true;
    p.edge = 2;
    p.fade = 0.25f;
    ResetParticle(p, control);
    EXPECT_EQ(p.fadeRate, odd ? -0.5f : 0.5f) << seed;
    // The four timers were set to 3 before, so a sum of zero shows that they were cleared.
    EXPECT_EQ(p.timerA + p.timerB + p.holdUntil + p.holdClock, 0.0f);
    EXPECT_EQ(p.reentering, 0);
    EXPECT_FALSE(p.holding);
    EXPECT_EQ(p.edge, -1);
    EXPECT_EQ(p.fade, 1.0f);
    // The colour is worked out after the fade went back to 1; with the old fade of 0.25 the alpha
    // would be 63.
    EXPECT_EQ(p.color >> 24, 0xFFu);
  }
}

// Counts the re-initialisations Twinkle asks for.
class CountingSparkle : public DS_SparkleConstructor {
 public:
  void InitParticle(Particle& p) override {
    ++inits;
    p.fade = 0.9f;  // overwritten by Twinkle: a respawn starts at fadeMin
  }
  int inits = 0;
};

TEST(TwinkleTest, MovesFadeBetweenItsLimitsAndRespawnsBelowTheMinimum) {
  struct Case {
    float fade, rate, step;
    bool respawn;
    float expectedFade, expectedRate;
    int expectedInits;
  };
  // The fade moves by rate * step: 0.21 - 0.2 * 0.1 = 0.19 falls below 0.2 and is set to it with
  // the rate turned positive. 0.95 + 0.1 = 1.05 is set back to 0.95 with the rate turned negative.
  const Case cases[] = {
      {0.5f, 0.0f, 0.1f, true, 0.5f, 0.0f, 0},     // rate 0: constant
      {0.5f, 1.0f, 0.1f, true, 0.6f, 1.0f, 0},     // within the limits
      {0.21f, -0.2f, 0.1f, true, 0.2f, 0.2f, 1},   // 0.19 < fadeMin: respawn
      {0.21f, -0.2f, 0.1f, false, 0.2f, 0.2f, 0},  // no respawn: clamped only
      {0.95f, 1.0f, 0.1f, true, 0.95f, -1.0f, 0},  // above fadeMax 0.95
      {0.95f, 0.0f, 0.1f, true, 0.95f, 0.0f, 0},   // at fadeMax exactly
  };
  for (const Case& c : cases) {
    CountingSparkle control;
    control.fadeMin = 0.2f;
    control.fadeMax = 0.95f;
    // The length of the current update is read from the control, so it can be set here without
    // running a clock.
    control.step = c.step;
    Particle p;
    p.fade = c.fade;
    p.fadeRate = c.rate;
    Twinkle(p, control, c.respawn);
    EXPECT_FLOAT_EQ(p.fade, c.expectedFade) << c.fade << " " << c.rate;
    EXPECT_FLOAT_EQ(p.fadeRate, c.expectedRate);
    EXPECT_EQ(control.inits, c.expectedInits);
  }
}

TEST(EdgeTestsTest, ExitsUseAbsoluteHalfSizesTouchesTheSignedOnes) {
  PublishSceneSize(1000.0f, 500.0f);
  DS_SparkleConstructor c;
  // The area is given in fractions of the published scene, 1000 wide and 500 high, so 0.1 across
  // is 100 px and 0.2 down is also 100 px.
  c.areaLeft = 0.1f;    // 100
  c.areaRight = 0.9f;   // 900
  c.areaTop = 0.2f;     // 100
  c.areaBottom = 0.8f;  // 400
  using EdgeFn = bool (*)(const DS_ViewObjCtrl&, const EdgeProbe&);
  struct Case {
    EdgeFn test;
    // Centre x and y, then half width and half height; a negative half width stands for a mirrored
    // sprite.
    EdgeProbe probe;
    bool expected;
    const char* what;
  };
  // On the left, 89 + 10 = 99 is below 100, so the sprite is out, and the absolute half size gives
  // a mirrored one the same answer. Touching uses the sign: 109 - 10 = 99 touches, but a mirrored
  // sprite at 91 gives 91 + 10 = 101 and does not.
  const Case cases[] = {
      {ExitsLeft, {89, 250, 10, 10}, true, "wholly left"},
      {ExitsLeft, {91, 250, 10, 10}, false, "still overlapping"},
      {ExitsLeft, {89, 250, -10, 10}, true, "mirrored sprite"},
      {ExitsRight, {911, 250, 10, 10}, true, "wholly right"},
      {ExitsRight, {911, 250, -10, 10}, true, "mirrored, right"},
      {ExitsRight, {909, 250, 10, 10}, false, "overlapping right"},
      {ExitsTop, {500, 89, 10, 10}, true, "wholly above"},
      {ExitsTop, {500, 91, 10, 10}, false, "overlapping top"},
      {ExitsBottom, {500, 411, 10, 10}, true, "wholly below"},
      {ExitsBottom, {500, 409, 10, 10}, false, "overlapping bottom"},
      {TouchesLeft, {109, 250, 10, 10}, true, "touching left"},
      {TouchesLeft, {111, 250, 10, 10}, false, "inside left"},
      {TouchesLeft, {91, 250, -10, 10}, false, "mirrored: signed test"},
      {TouchesRight, {891, 250, 10, 10}, true, "touching right"},
      {TouchesRight, {889, 250, 10, 10}, false, "inside right"},
      {TouchesTop, {500, 109, 10, 10}, true, "touching top"},
      {TouchesTop, {500, 111, 10, 10}, false, "inside top"},
      {TouchesBottom, {500, 391, 10, 10}, true, "touching bottom"},
      {TouchesBottom, {500, 389, 10, 10}, false, "inside bottom"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.test(c, k.probe), k.expected) << k.what;
}

TEST(SpriteArrayProtocolTest, ParticlesAreMadeOncePerCountIncreaseAndNeverFreed) {
  DS_SparkleConstructor layer;
  layer.spriteCount.value = 5;
  layer.spriteSize.value = 20;
  auto rig = Build(layer);
  EXPECT_EQ(rig.array().particles.size(), 5u);
  // The address is kept to show that growing the array adds records and leaves the old ones where
  // they are, so pointers to them stay valid.
  Particle* first = rig.array().particles.front().get();
  rig.control().spriteCount.SetValue(3u);  // shrink: records stay
  EXPECT_EQ(rig.array().particles.size(), 5u);
  // Five records exist although the count was 3 in between, so three more are made, not five.
  rig.control().spriteCount.SetValue(8u);
  EXPECT_EQ(rig.array().particles.size(), 8u);
  EXPECT_EQ(rig.array().particles.front().get(), first);
  rig.control().spriteCount.SetValue(0u);  // ignored
  EXPECT_EQ(rig.array().particles.size(), 8u);
}

TEST(SpriteArrayProtocolTest, CloneIsIndependentOfTheDocumentsLayer) {
  DS_FlowConstructor layer;
  layer.spriteCount.value = 2;
  layer.baseSpeed = 100.0f;
  layer.direction.value = 90;  // stored without notification, as a reader does
  auto rig = Build(layer);
  // The clone computed its vectors from its own values.
  EXPECT_NEAR(rig.control().driftVector.x, 0.0f, 1e-4f);
  // Direction 90 points up, so the base speed 100 becomes (0, -100). The sine and cosine leave a
  // small rest, hence the tolerance.
  EXPECT_NEAR(rig.control().driftVector.y, -100.0f, 1e-4f);
  // SetValue notifies, so the clone's vector follows at once: 180 gives (-100, 0). The layer it
  // was copied from still has 90.
  rig.control().direction.SetValue(180u);
  EXPECT_NEAR(rig.control().driftVector.x, -100.0f, 1e-4f);
  EXPECT_EQ(layer.direction.value, 90u);
  // The array must work with the clone and not with the layer. The cast turns the clone's address
  // into that of its base part, so that equal objects compare equal.
  EXPECT_EQ(rig.array().control, static_cast<ParticleArrayControl*>(&rig.control()));
}

}  // namespace
}  // namespace vistrello

// Behaviour of the thirteen particle-system layers on a fixed clock and seed,
// checked on the particle records of their render objects.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "particle_test_util.h"

namespace vistrello {
namespace {

using test::Build;
using test::kSceneH;
using test::kSceneW;

// Advances a render object by `frames` updates of `dt` seconds after `start`.
template <class Rig>
float RunFrames(Rig& rig, float start, int frames, float dt) {
  // Update takes the clock time, not a step, so the sum is carried along. The first call sees
  // start + dt, and the returned value is the last time passed, from which a later run can go on.
  float t = start;
  for (int i = 0; i < frames; ++i) rig.object->Update(t += dt);
  return t;
}

// One sprite makes rig.particle() the sprite under test. The values are stored directly, without
// notification; the drift vector is worked out when Build clones the layer.
DS_FlowConstructor Flow(unsigned direction, float baseSpeed) {
  DS_FlowConstructor flow;
  flow.direction.value = direction;
  flow.baseSpeed = baseSpeed;
  flow.spriteCount.value = 1;
  flow.spriteSize.value = 20;
  return flow;
}

TEST(FlowTest, DriftFollowsDirectionAndScalesWithTheViewSpeed) {
  struct Case {
    unsigned direction;
    unsigned viewSpeed;  // 50 = real time
    float dx, dy;        // after one real second
  };
  // Screen y grows downwards, so direction 90 is up and gives a negative dy. View speed 6 is 6/50
  // of real time: 250 * 0.12 = 30 px.
  const Case cases[] = {
      {90, 50, 0, -250}, {90, 6, 0, -30}, {0, 50, 250, 0}, {180, 50, -250, 0}, {270, 50, 0, 250},
  };
  for (const Case& c : cases) {
    DS_FlowConstructor layer = Flow(c.direction, 250.0f);
    // The qualified name reaches the view speed. Plain layer.speed is a different setting, the
    // wobble amplitude used in the next test.
    layer.DS_ViewObjCtrl::speed.value = c.viewSpeed;
    auto rig = Build(layer);
    Particle& p = rig.particle();
    // The drift is multiplied by sizeScale, so it has to be 1 for the distances in the table to
    // hold.
    p.sizeScale = 1.0f;
    // The vertical runs at full speed end with the centre exactly on an edge, y = 0 or 500. A
    // longer run would carry the sprite out of the scene and bring the bound handling into the
    // result.
    p.position = {500, 250, 0};
    RunFrames(rig, 0.0f, 10, 0.1f);
    EXPECT_NEAR(p.position.x, 500 + c.dx, 1e-2f) << c.direction << " " << c.viewSpeed;
    EXPECT_NEAR(p.position.y, 250 + c.dy, 1e-2f) << c.direction << " " << c.viewSpeed;
  }
}

TEST(FlowTest, BiggerSpritesMoveFasterAndTheWobbleActsSideways) {
  // With the drift along y, the sideways wobble lands on x alone, so one update shows both parts
  // separately.
  DS_FlowConstructor layer = Flow(90, 100.0f);
  layer.speed.value = 10;      // wobble amplitude 30 px/s
  layer.wobbleRate.value = 0;  // the wobble factor never changes
  auto rig = Build(layer);
  Particle& p = rig.particle();
  p.sizeScale = 2.0f;
  // For a flow sprite velocity.z is no speed but the wobble factor, a number from -1 to 1 that
  // multiplies the amplitude.
  p.velocity.z = 0.5f;
  p.position = {500, 250, 0};
  rig.object->Update(0.1f);
  // The amplitude 30 times the factor 0.5 gives 15 px/s. Scale 2 doubles both speeds, so 0.1 s
  // moves the sprite 3 px right to 503 and 20 px up to 230.
  EXPECT_NEAR(p.position.x, 500 + 0.1f * 2 * 15, 1e-3f);
  EXPECT_NEAR(p.position.y, 250 - 0.1f * 2 * 100, 1e-3f);
  EXPECT_EQ(p.velocity.z, 0.5f);
}

TEST(FlowTest, WobbleFactorChangesOnlyAfterItsPeriod) {
  DS_FlowConstructor layer = Flow(90, 0.0f);
  layer.wobbleRate.value = 4;  // once per second
  layer.spriteCount.value = 40;
  auto rig = Build(layer);
  std::vector<float> before;
  for (auto& p : rig.array().particles) before.push_back(p->velocity.z);
  RunFrames(rig, 0.0f, 9, 0.1f);  // 0.9 s: no change yet
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(rig.particle(i).velocity.z, before[i]);
  // Three more updates take the clock from 0.9 to about 1.2 s, clearly past the one-second period,
  // so rounding in the summed time cannot decide the result.
  RunFrames(rig, 0.9f, 3, 0.1f);
  int changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    changed += rig.particle(i).velocity.z != before[i];
    EXPECT_LE(std::fabs(rig.particle(i).velocity.z), 1.0f);
  }
  // With 40 sprites about 20 should change. Accepting 6 to 34 shows that some change and some keep
  // their factor, without tying the test to an exact random sequence.
  EXPECT_GT(changed, 5);  // about half of them
  EXPECT_LT(changed, 35);
}

// One edge, one mode: a sprite 30 px inside the edge drifts across it.
TEST(FlowTest, EachEdgeInEachBoundMode) {
  struct SideCase {
    // Index into layer.bounds: 0 top, 1 bottom, 2 left, 3 right.
    int side;
    unsigned direction;
    bool yAxis;
    float sign;  // +1 when the motion towards the edge increases the coordinate
    float edge, opposite;
  };
  // Direction 90 moves up, which lowers y, so the top edge has sign -1 and edge 0, and a wrapped
  // sprite reappears near kSceneH.
  const SideCase sides[] = {{0, 90, true, -1, 0, kSceneH},
                            {1, 270, true, 1, kSceneH, 0},
                            {2, 180, false, -1, 0, kSceneW},
                            {3, 0, false, 1, kSceneW, 0}};
  for (const SideCase& s : sides) {
    for (int mode = 0; mode < 3; ++mode) {
      DS_FlowConstructor layer = Flow(s.direction, 100.0f);
      for (DS_BoundControl& b : layer.bounds) b.mode.value = mode;
      // Equal limits leave the random pause no spread, so it lasts 300 ms and ends well within the
      // run.
      if (mode == 2)
        layer.bounds[s.side].pauseMinMs.value = layer.bounds[s.side].pauseMaxMs.value = 300;
      auto rig = Build(layer);
      Particle& p = rig.particle();
      p.sizeScale = 1.0f;
      // The edge tests work with the half sizes, which were set while the rig was built, so they
      // are set again after the scale was overwritten.
      SetParticleSize(p, 20);
      p.position = {500, 250, 0};
      (s.yAxis ? p.position.y : p.position.x) = s.edge - s.sign * 30.0f;
      // Reads through the reference p at each call, so it follows the sprite from update to
      // update.
      auto coordinate = [&] { return s.yAxis ? p.position.y : p.position.x; };
      bool wrapped = false, held = false;
      float minDistance = 1e9f;  // how far the centre got beyond the edge
      float t = 0.0f;
      // 40 updates of 0.05 s cover 2 s, or 200 px at 100 px/s. That is enough to cross the 30 px
      // to the edge, get past it, pause and come back.
      for (int frame = 0; frame < 40; ++frame) {
        rig.object->Update(t += 0.05f);
        // Positive outside the edge, negative inside, whatever the axis. At the top edge y = 30
        // gives -30 and y = -12 gives 12, so minDistance drops below zero once the centre has
        // crossed.
        const float beyond = s.sign * (coordinate() - s.edge);
        minDistance = std::min(minDistance, -beyond);
        // The opposite edge is at least 470 px away and the run covers 200 px, so a sprite cannot
        // drift there; being near it proves a jump. Steps of 5 px cannot skip the 30 px wide
        // window.
        if (std::fabs(coordinate() - s.opposite) < 15.0f) wrapped = true;
        // Latched, because the pause is over again before the loop ends.
        held = held || p.holding;
      }
      // The factor on the drift along the tested axis: 1 while the sprite keeps its first heading,
      // -1 after it has turned back.
      const float scale = s.yAxis ? p.flowScale.y : p.flowScale.x;
      SCOPED_TRACE(testing::Message() << "side " << s.side << " mode " << mode);
      switch (mode) {
        case 0:  // wraps to the opposite side and fades back in
          EXPECT_TRUE(wrapped);
          EXPECT_EQ(scale, 1.0f);
          EXPECT_EQ(p.fade, 1.0f);
          // -1 means that no edge is being dealt with; ResetParticle sets the same value.
          EXPECT_EQ(p.edge, -1);
          break;
        case 1:  // turns back as soon as it touches: the centre never crosses
          EXPECT_FALSE(wrapped);
          EXPECT_EQ(scale, -1.0f);
          EXPECT_GT(minDistance, 0.0f);
          // The sprite started 30 px inside, so a greater distance at the end shows that it really
          // travelled back.
          EXPECT_GT(s.sign * (s.edge - coordinate()), 30.0f);
          break;
        case 2:  // leaves, pauses outside, comes back
          EXPECT_FALSE(wrapped);
          EXPECT_TRUE(held);
          EXPECT_EQ(scale, -1.0f);
          // Half the 20 px sprite is 10 px, so the centre must get more than that beyond the edge
          // for the sprite to be out of sight before it turns.
          EXPECT_LT(minDistance, -10.0f);
          EXPECT_FALSE(p.holding);
          break;
      }
    }
  }
}

TEST(FlowTest, VisibleCountThinsOutWithTheFadeLevel) {
  struct Case {
    unsigned count;
    float level;
    unsigned expected;
  };
  // The product of count and level is cut to a whole number: 3 * 0.5 = 1.5 gives 1. A count of 1
  // at level 0.1 would give 0, but one sprite is kept as long as neither count nor level is zero.
  for (const Case& c : {Case{50, 0.5f, 25}, Case{1, 0.1f, 1}, Case{0, 1.0f, 0}, Case{50, 1.0f, 50},
                        Case{50, 0.0f, 0}, Case{3, 0.5f, 1}}) {
    DS_FlowConstructor flow;
    flow.spriteCount.value = c.count;
    flow.timeLine->mode.value = 2;
    flow.timeLine->ranges.insert(VisibleRange{0.0f, 10.0f, 2.0f, 8.0f});
    // The range fades in from 0 to 2 s, so the wanted level times 2 is the time at which it is
    // reached: level 0.5 at 1 s.
    flow.timeLine->currentTime = c.level * 2.0f;
    EXPECT_EQ(flow.VisibleCount(), c.expected) << c.count << " " << c.level;
  }
}

TEST(FlowTest, OrientationSetsTheAxes) {
  struct Case {
    int orientation;
    unsigned direction;
    D3DXVECTOR3 axisX, axisY;
  };
  // Orientation 0 ignores the direction. An unmirrored sprite belongs to motion to the right for
  // orientation 2 and to motion downwards for orientation 3, so 180 flips axisX and 90 flips
  // axisY.
  const Case cases[] = {
      {0, 90, {1, 0, 0}, {0, 1, 0}},   {1, 90, {0, -1, 0}, {1, 0, 0}},  // rotated to the drift (up)
      {2, 180, {-1, 0, 0}, {0, 1, 0}},                                  // mirrored to the x motion
      {2, 0, {1, 0, 0}, {0, 1, 0}},    {3, 90, {1, 0, 0}, {0, -1, 0}},  // mirrored to the y motion
      {3, 270, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    DS_FlowConstructor layer = Flow(c.direction, 50.0f);
    layer.orientation.value = c.orientation;
    auto rig = Build(layer);
    Particle& p = rig.particle();
    p.position = {500, 250, 0};
    rig.object->Update(0.05f);
    SCOPED_TRACE(testing::Message() << c.orientation << " " << c.direction);
    EXPECT_NEAR(p.axisX.x, c.axisX.x, 1e-5f);
    EXPECT_NEAR(p.axisX.y, c.axisX.y, 1e-5f);
    EXPECT_NEAR(p.axisY.x, c.axisY.x, 1e-5f);
    EXPECT_NEAR(p.axisY.y, c.axisY.y, 1e-5f);
  }
}

TEST(RainTest, FallsFastTwinklesAndRespawns) {
  DS_RainConstructor layer;
  EXPECT_EQ(layer.direction.value, 270u);
  EXPECT_EQ(layer.baseSpeed, 2000.0f);
  EXPECT_EQ(layer.orientation.value, 1);
  layer.spriteCount.value = 20;
  layer.spriteSize.value = 30;
  layer.twinkleRate = 2.0f;
  layer.fadeMin = 0.1f;
  auto rig = Build(layer);
  // With orientation 1 a plain flow sprite turns axisX along its drift. A drop falling at 270
  // keeps axisX at (1, 0) instead, so its length lies on axisY. This holds right after Build,
  // before any update.
  for (auto& p : rig.array().particles) {
    EXPECT_NEAR(p->axisX.x, 1.0f, 1e-5f);  // the streak stands vertical
    EXPECT_NEAR(p->axisY.y, 1.0f, 1e-5f);
    EXPECT_GE(p->fade, 0.0f);
    EXPECT_LE(p->fade, 1.0f);
  }
  Particle& p = rig.particle();
  p.position = {500, 100, 0};
  p.fade = 0.5f;
  p.fadeRate = 1.0f;
  rig.object->Update(0.01f);
  // The scale drawn for this drop is left as it is, so it enters the expected value: 20 px of fall
  // times sizeScale.
  EXPECT_NEAR(p.position.y, 100 + 0.01f * 2000 * p.sizeScale, 1e-2f);
  EXPECT_NEAR(p.fade, 0.51f, 1e-5f);  // the flow update does not touch the fade
  // The alpha is cut, not rounded: 255 * 0.51 = 130.05 gives 130.
  EXPECT_EQ(p.color >> 24, static_cast<std::uint32_t>(255 * p.fade));
  // The clock then goes from 0.01 to 0.02, a step of 0.01 s, so the fade falls to 0.095, just
  // under fadeMin 0.1. The respawn starts at fadeMin with a rising rate.
  p.fade = 0.105f;
  p.fadeRate = -1.0f;
  rig.object->Update(0.02f);  // below fadeMin: placed anew
  EXPECT_FLOAT_EQ(p.fade, 0.1f);
  EXPECT_EQ(p.fadeRate, 1.0f);
}

// Drops that leave the area are placed anew by the twinkle respawn; one whose
// fade-out had ended used to come back still held and stood still for good.
TEST(RainTest, DropsStillFallAfterAMinute) {
  DS_RainConstructor layer;
  layer.baseSpeed = 900.0f;
  layer.OnDirection(layer.direction.value);
  layer.spriteCount.value = 60;
  layer.spriteSize.value = 40;
  layer.twinkleRate = 1.0f;
  layer.fadeMin = 0.2f;
  auto rig = Build(layer);
  // Counts the drops that are not held at the moment of the call.
  auto moving = [&] {
    int count = 0;
    for (auto& p : rig.array().particles) count += p->holding ? 0 : 1;
    return count;
  };
  float t = 0.0f;
  std::vector<float> before;
  for (int frame = 0; frame < 600; ++frame) rig.object->Update(t += 0.1f);
  for (auto& p : rig.array().particles) before.push_back(p->position.y);
  rig.object->Update(t += 0.1f);
  // At 900 px/s a drop of scale 1 falls 90 px in this one step, so a gain of 1 px separates
  // falling drops from held ones. A drop placed anew during the step may land higher and is not
  // counted, which is why the limit is far below 60.
  int fell = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    fell += rig.particle(i).position.y > before[i] + 1.0f ? 1 : 0;
  EXPECT_GT(fell, 20) << "of 60 drops after 60 s";
  EXPECT_GT(moving(), 20);
}

// With wobble and a fade-out, a sprite that the wobble carries back inside
// while it fades out is released and fades back in.
TEST(FlowTest, SpriteCarriedBackInsideDuringItsFadeOutComesBack) {
  // A longer fade-out leaves the wobble more time to bring a sprite back while it is still fading,
  // so both a short and a long one are run.
  for (unsigned fadeOutMs : {500u, 2000u}) {
    DS_FlowConstructor layer = Flow(90, 60.0f);
    layer.speed.SetValue(100u);
    layer.wobbleRate.SetValue(200u);
    for (DS_BoundControl& b : layer.bounds) {
      b.mode.value = DS_BoundControl::kWrapWithFade;
      b.fadeOutMs.value = fadeOutMs;
      b.fadeInMs.value = 300;
    }
    layer.spriteCount.value = 200;
    layer.spriteSize.value = 30;
    auto rig = Build(layer);
    float t = 0.0f;
    // Two minutes of simulated time, so that sprites that got stuck outside one by one would have
    // piled up before the counting starts.
    for (int frame = 0; frame < 2400; ++frame) rig.object->Update(t += 0.05f);
    // Every sprite has come back into the area within a few seconds.
    std::vector<int> unseen(200, 0);
    for (int frame = 0; frame < 200; ++frame) {
      rig.object->Update(t += 0.05f);
      for (std::size_t i = 0; i < 200; ++i) {
        const Particle& p = rig.particle(i);
        // The large negative value works as a mark. At most 200 increments follow, so the counter
        // stays below zero; it ends positive just for a sprite whose fade was zero in all 200
        // updates, that is for 10 s.
        if (p.fade > 0.0f) unseen[i] = -1000000;
        ++unseen[i];
      }
    }
    int lost = 0;
    for (int u : unseen) lost += u > 0 ? 1 : 0;
    EXPECT_EQ(lost, 0) << "fade-out " << fadeOutMs << " ms";
  }
}

TEST(FishTest, TurnsBackMirroredAtTheSidesAndBouncesAtTopAndBottom) {
  DS_FishConstructor layer;
  layer.spriteCount.value = 1;
  layer.spriteSize.value = 20;
  auto rig = Build(layer);
  Particle& p = rig.particle();
  p.position = {995, 250, 0};
  p.velocity = {80, 0, 0};
  // The sign of halfWidth carries the mirroring. The fish may have been built facing left, so the
  // sign is made to fit the rightward velocity set above.
  p.halfWidth = std::fabs(p.halfWidth);
  bool turned = false;
  float t = 0.0f;
  // Each update moves the fish 8 px. Ten of them give it time to reach the right side, turn and
  // swim back in.
  for (int i = 0; i < 10; ++i) {
    rig.object->Update(t += 0.1f);
    if (p.velocity.x < 0) {
      turned = true;
      EXPECT_LT(p.halfWidth, 0.0f);  // mirrored
    }
  }
  EXPECT_TRUE(turned);
  EXPECT_LT(p.position.x, 1000.0f);  // back in the area

  p.position = {500, 5, 0};
  p.velocity = {10, -30, 0};
  // The short step moves the fish 0.3 px, so it is still at the top edge when tested. The bounce
  // reverses the vertical speed and keeps its size.
  rig.object->Update(t += 0.01f);
  EXPECT_EQ(p.velocity.y, 30.0f);
  // Uses the downward speed of 30 that the bounce at the top has just left, so the order of the
  // two checks matters.
  p.position = {500, 495, 0};
  rig.object->Update(t += 0.01f);
  EXPECT_EQ(p.velocity.y, -30.0f);
}

TEST(FishTest, InitFacesTheSpriteToItsDirectionAndSpeedChangesKeepTheHeading) {
  DS_FishConstructor layer;
  layer.spriteCount.value = 30;
  layer.spriteSize.value = 20;
  auto rig = Build(layer, 5);
  std::vector<float> signs;
  for (auto& p : rig.array().particles) {
    EXPECT_EQ(p->velocity.x < 0, p->halfWidth < 0);
    EXPECT_LE(std::fabs(p->velocity.x), 80.0f);
    EXPECT_LE(std::fabs(p->velocity.y), 50.0f);
    // In the middle no fish can reach a side: 80 px/s for 1.5 s is 120 px. A changed sign could
    // therefore come just from the speed change.
    p->position = {500, 250, 0};
    signs.push_back(std::copysign(1.0f, p->velocity.x));
  }
  rig.object->Update(1.5f);  // more than a second: speeds may change
  for (std::size_t i = 0; i < signs.size(); ++i)
    EXPECT_EQ(std::copysign(1.0f, rig.particle(i).velocity.x), signs[i]);
}

TEST(BirdTest, KeepsAMinimumSpeedOnBothAxes) {
  DS_BirdConstructor layer;
  layer.spriteCount.value = 1;
  auto rig = Build(layer);
  Particle& p = rig.particle();
  p.position = {500, 250, 0};
  p.velocity = {-10, 10, 0};
  rig.object->Update(0.01f);
  // Each axis is lifted to at least 0.7 of its limit, and part of the old speed is added: 35 + 10
  // * 0.3 / 0.7 = 39.29. On x the sign is kept, so the result lies between -80 and -56.
  EXPECT_FLOAT_EQ(p.velocity.y, 0.7f * 50 + 10 * 0.3f / 0.7f);
  EXPECT_LT(p.velocity.x, -56.0f + 1e-3f);
  EXPECT_GE(p.velocity.x, -80.0f);
}

TEST(GhostTest, FadesWithTheTimeLineAndMovesWhileInvisible) {
  DS_GhostConstructor layer;
  EXPECT_EQ(layer.transparency.scaled, 127);
  EXPECT_EQ(layer.timeLine->clockMode.value, 1);
  layer.spriteCount.value = 1;
  auto rig = Build(layer);
  Particle& p = rig.particle();
  rig.object->Update(0.1f);
  EXPECT_EQ(p.fade, 1.0f);  // always-visible time line
  EXPECT_EQ(p.color >> 24, 127u);
  rig.control().timeLine->mode.value = 1;  // starts invisible
  ASSERT_EQ(rig.control().timeLine->StateCode(), 1);
  // A copy, since the particle behind p is moved by the next update.
  const D3DXVECTOR3 before = p.position;
  rig.object->Update(0.2f);
  EXPECT_FALSE(p.position == before);
  EXPECT_EQ(p.fade, 0.0f);
  EXPECT_EQ(p.color >> 24, 0u);
}

TEST(FogTest, BouncesOnItsCentreAndSpinsItsAxes) {
  struct Case {
    D3DXVECTOR3 position, velocity, expected;
  };
  // The centre is 1 px past the edge while half of the sprite still overlaps the scene, and it
  // turns already. The last row is inside and keeps its velocity.
  const Case cases[] = {
      {{500, 501, 0}, {0, 10, 0}, {0, -10, 0}},    {{500, -1, 0}, {0, -10, 0}, {0, 10, 0}},
      {{-1, 250, 0}, {-10, 0, 0}, {10, 0, 0}},     {{1001, 250, 0}, {10, 0, 0}, {-10, 0, 0}},
      {{500, 250, 0}, {10, -10, 0}, {10, -10, 0}},
  };
  for (const Case& c : cases) {
    DS_FogConstructor layer;
    layer.spriteCount.value = 1;
    auto rig = Build(layer);
    Particle& p = rig.particle();
    p.position = c.position;
    p.velocity = c.velocity;
    rig.object->Update(0.001f);
    EXPECT_EQ(p.velocity.x, c.expected.x);
    EXPECT_EQ(p.velocity.y, c.expected.y);
  }
  DS_FogConstructor layer;
  layer.spriteCount.value = 1;
  auto rig = Build(layer);
  Particle& p = rig.particle();
  // custom[0] and custom[1] hold the cosine and sine of the turn made at each update, so atan2
  // gives the angle back. After ten updates it is at most 0.04 rad, too small to wrap round.
  const float spin = std::atan2(p.custom[1], p.custom[0]);
  EXPECT_LE(std::fabs(spin), 0.004f + 1e-6f);
  RunFrames(rig, 0.0f, 10, 0.5f);  // once per update, not per second
  EXPECT_NEAR(std::atan2(p.axisX.y, p.axisX.x), 10 * spin, 1e-4f);
  EXPECT_GE(p.fade, 0.2f);
}

TEST(SparkleTest, PulsingSizeIsSquareAtBothEnds) {
  struct Case {
    float fade, halfWidth, halfHeight;
  };
  // The width grows evenly from half to full size with the fade: 5 + 5 * 0.5 = 7.5. The height
  // lags behind in between, so the middle row is the one that is not square.
  for (const Case& c : {Case{0.0f, 5, 5}, Case{1.0f, 10, 10}, Case{0.5f, 7.5f, 6.875f}}) {
    DS_SparkleConstructor layer;
    layer.spriteCount.value = 1;
    layer.spriteSize.value = 20;
    // A rate of zero keeps the fade at the value set below; otherwise the update would move it
    // before the size is taken.
    layer.twinkleRate = 0.0f;
    auto rig = Build(layer);
    Particle& p = rig.particle();
    p.sizeScale = 1.0f;
    p.fade = c.fade;
    rig.object->Update(0.1f);
    EXPECT_FLOAT_EQ(p.halfWidth, c.halfWidth) << c.fade;
    EXPECT_FLOAT_EQ(p.halfHeight, c.halfHeight) << c.fade;
  }
}

TEST(GodRayTest, FullHeightBandShearedByTheRayAngle) {
  struct Case {
    unsigned angle;
    float thetaDegrees;
  };
  // The angle used is 180 - rayAngle. For 200 that is -20 degrees, whose cotangent equals that of
  // 160. For 135 the cotangent of 45 makes axisY.x equal to 1.
  for (const Case& c : {Case{80, 100}, Case{200, 160}, Case{135, 45}}) {
    DS_GodRayConstructor layer;
    layer.rayAngle.value = c.angle;
    layer.spriteCount.value = 4;
    layer.spriteSize.value = 40;
    auto rig = Build(layer);
    for (auto& p : rig.array().particles) {
      EXPECT_NEAR(p->axisY.x, 1.0f / std::tan(c.thetaDegrees * 3.1415927f / 180.0f), 1e-4f);
      EXPECT_EQ(p->halfHeight, kSceneH * 0.5f);
      EXPECT_EQ(p->halfWidth, 20.0f);
      EXPECT_EQ(p->position.y, kSceneH * 0.5f);
      EXPECT_LE(std::fabs(p->velocity.x), 10.0f);
      // The band covers the full height and is centred on it, so it moves sideways alone.
      EXPECT_EQ(p->velocity.y, 0.0f);
    }
  }
}

TEST(LightingTest, FlashesFadeQuicklyThenWaitTheInvisiblePhase) {
  DS_LightingConstructor layer;
  EXPECT_EQ(layer.blendMode.value, 1);
  layer.spriteCount.value = 1;
  layer.spriteSize.value = 100;
  auto rig = Build(layer);
  Particle& p = rig.particle();
  EXPECT_EQ(p.fade, 0.0f);
  // Half of the 100 px sprite is kept free at both sides, so the flash starts inside the scene.
  EXPECT_GE(p.position.x, 50.0f);
  EXPECT_LE(p.position.x, kSceneW - 50.0f);
  // Angle of axisY from the vertical, at most an eighth of pi to either side. axisX may also be
  // mirrored, hence the absolute value below.
  const float tilt = std::atan2(p.axisY.x, p.axisY.y);
  EXPECT_LE(std::fabs(tilt), 0.3926991f + 1e-5f);
  EXPECT_NEAR(std::fabs(p.axisX.x), std::cos(tilt), 1e-5f);
  EXPECT_EQ(rig.control().ParticleColor(0x12345678), 0x12345678u);

  float t = 0.05f;
  rig.object->Update(t);
  EXPECT_EQ(p.fade, 1.0f);  // the first flash
  int darkFrames = 0;
  bool wentDark = false;
  for (int i = 0; i < 100; ++i) {
    rig.object->Update(t += 0.05f);
    if (p.fade == 0.0f) {
      // timerB is checked on the first dark update, when it holds the length of this dark phase.
      if (!wentDark) {
        EXPECT_GE(p.timerB, 1.0f);  // 100..500 hundredths
        EXPECT_LE(p.timerB, 5.0f);
      }
      wentDark = true;
      ++darkFrames;
    } else if (wentDark) {
      break;  // the next flash
    }
  }
  EXPECT_TRUE(wentDark);
  // The dark updates must add up to the drawn wait. The 0.1 s of slack is two updates, as the
  // phase can begin and end between two clock times.
  EXPECT_GE(static_cast<float>(darkFrames) * 0.05f, rig.particle().timerB - 0.1f);
}

TEST(GrassTest, BladesStandOnTheBottomAndSwayAboutTheirRoot) {
  DS_GrassConstructor layer;
  layer.spriteCount.value = 10;
  layer.spriteSize.value = 60;
  auto rig = Build(layer);
  for (auto& p : rig.array().particles) {
    EXPECT_EQ(p->position.y, kSceneH - p->halfHeight);
    // The velocity fields are no speeds here: z keeps the x of the root, which the sway uses as
    // its fixed point, and y starts as an angle between 0 and half of pi.
    EXPECT_EQ(p->velocity.z, p->position.x);
    EXPECT_GE(p->velocity.y, 0.0f);
    EXPECT_LE(p->velocity.y, 1.5707964f);
    EXPECT_EQ(std::fabs(p->axisX.x), 1.0f);
  }
  RunFrames(rig, 0.0f, 7, 0.1f);
  const float maxLean = std::tan(3.0f * 3.1415927f / 180.0f);
  for (auto& p : rig.array().particles) {
    EXPECT_LE(std::fabs(p->axisY.x), maxLean + 1e-5f);
    // The centre shifts against the lean so that the foot stays put. With axisY.x = 0.05 and a
    // half height of 30 the centre lies 1.5 px left of the root.
    EXPECT_FLOAT_EQ(p->position.x, p->velocity.z - p->axisY.x * p->halfHeight);
  }
}

TEST(StatObjTest, RectangleFollowsTheSprite) {
  struct Case {
    unsigned rotation;
    int left, top, right, bottom;
  };
  // The rectangle's centre (500, 300) stays. Size 100 with aspect 0.5 makes 100 x 50 px, so x runs
  // from 450 to 550 and y from 275 to 325. Turned by 90 degrees, width and height change places.
  for (const Case& c : {Case{0, 450, 275, 550, 325}, Case{90, 475, 250, 525, 350}}) {
    PublishSceneSize(kSceneW, kSceneH);
    DS_StatObjConstructor layer;
    layer.rectangle.left.value = 400;
    layer.rectangle.right.value = 600;
    layer.rectangle.top.value = 200;
    layer.rectangle.bottom.value = 400;
    layer.rotation.value = c.rotation;
    layer.spriteSize.value = 100;
    Particle p;
    // Set before InitParticle, which needs it to get the height from the width.
    p.aspect = 0.5f;
    layer.InitParticle(p);
    EXPECT_EQ(p.position.x, 500.0f);
    EXPECT_EQ(p.position.y, 300.0f);
    EXPECT_EQ(layer.rectangle.left.value, c.left) << c.rotation;
    EXPECT_EQ(layer.rectangle.top.value, c.top) << c.rotation;
    EXPECT_EQ(layer.rectangle.right.value, c.right) << c.rotation;
    EXPECT_EQ(layer.rectangle.bottom.value, c.bottom) << c.rotation;
    EXPECT_TRUE(layer.HitTest(500, 300));
    // This point was on the border of the rectangle as first set, so the miss shows that the hit
    // test follows the rectangle InitParticle wrote back.
    EXPECT_FALSE(layer.HitTest(600, 300));
    EXPECT_EQ(layer.GetScreenQuad()[1].x, static_cast<float>(c.left));
    EXPECT_EQ(layer.GetScreenQuad()[1].y, static_cast<float>(c.top));
  }
}

TEST(StatObjTest, StandsStillAndFlowerSwaysAboutItsBase) {
  DS_StatObjConstructor still;
  still.rectangle.right.value = 200;
  still.rectangle.bottom.value = 100;
  still.spriteSize.value = 50;
  auto a = Build(still);
  const D3DXVECTOR3 at = a.particle().position;
  RunFrames(a, 0.0f, 5, 0.1f);
  EXPECT_TRUE(a.particle().position == at);

  DS_FlowerConstructor flower;
  EXPECT_EQ(flower.swayAmplitude, 1.5f);
  flower.rectangle.right.value = 200;
  flower.rectangle.bottom.value = 100;
  flower.spriteSize.value = 50;
  flower.animationSpeed.SetValue(100u);  // one radian of phase per second
  auto b = Build(flower);
  Particle& p = b.particle();
  RunFrames(b, 0.0f, 5, 0.1f);
  const float k = p.axisY.x;
  EXPECT_NE(k, 0.0f);
  EXPECT_LE(std::fabs(k), std::tan(1.5f * 3.1415927f / 180.0f) + 1e-5f);
  // The same rule as for grass: the centre moves against the lean by halfHeight * k, and the
  // height stays at the rectangle's middle.
  EXPECT_FLOAT_EQ(p.position.x, 100.0f - p.halfHeight * k);
  EXPECT_FLOAT_EQ(p.position.y, 50.0f);
}

TEST(DischargeTest, NextFrameIsAlwaysADifferentRandomFrame) {
  DS_DischargeConstructor layer;
  layer.atlasFrameCount = 4;
  crt::srand(9);
  std::set<std::uint32_t> seen;
  // f % 4 makes each of the four frames the current one ten times, so no frame may follow itself
  // from any starting point.
  for (std::uint32_t f = 0; f < 40; ++f) {
    const std::uint32_t next = layer.NextFrame(f % 4);
    EXPECT_NE(next, f % 4);
    EXPECT_LT(next, 4u);
    seen.insert(next);
  }
  EXPECT_EQ(seen.size(), 4u);
  // With one frame or none there is no different frame to choose, so the result is 0, even when
  // the current index is 3.
  layer.atlasFrameCount = 1;
  EXPECT_EQ(layer.NextFrame(0), 0u);
  layer.atlasFrameCount = 0;
  EXPECT_EQ(layer.NextFrame(3), 0u);
}

}  // namespace
}  // namespace vistrello

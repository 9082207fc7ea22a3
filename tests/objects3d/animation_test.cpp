// The 3D object layers' motion on a fixed clock and seed: clock hands from the time of day,
// butterfly flight and wing beat, copies of the 2D array drifting and coming back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "objects3d/array2d.h"
#include "objects3d/butterfly.h"
#include "objects3d/clock.h"
#include "params/random.h"
#include "scene/scene_size.h"

namespace vistrello {
namespace {

using namespace matrices3d;

D3DXVECTOR3 Transform(const D3DXMATRIX& m, D3DXVECTOR3 v) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

bool MatricesNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance = 1e-4f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs(a.m[i][j] - b.m[i][j]) > tolerance) return false;
  return true;
}

class Objects3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PublishSceneSize(800.0f, 600.0f);
    crt::srand(1234);
  }
  void TearDown() override { PublishSceneSize(0.0f, 0.0f); }
};

// --- Clock ---

TEST(ClockHandTest, AnglesFromTheTimeOfDay) {
  const struct {
    TimeOfDay time;
    float hours, minutes;
  } cases[] = {
      {{10, 10, 30}, 305.0f, 63.0f}, {{3, 30, 0}, 105.0f, 180.0f},   {{15, 0, 0}, 90.0f, 0.0f},
      {{0, 0, 0}, 0.0f, 0.0f},       {{23, 59, 59}, 359.5f, 359.9f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(AC_ClockArrow::HandAngle(AC_ClockArrow::kHours, c.time), c.hours, 1e-3f);
    EXPECT_NEAR(AC_ClockArrow::HandAngle(AC_ClockArrow::kMinutes, c.time), c.minutes, 1e-3f);
  }
}

TEST_F(Objects3DTest, ClockHandsPointAtTheHourAndMinuteOnTheScreen) {
  TimeOfDay now{3, 0, 0};
  bool readable = true;
  TimeOfDayScope scope([&](TimeOfDay& t) {
    t = now;
    return readable;
  });
  DS_ClockConstructor clock;
  clock.size.value = 400;
  auto object = clock.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  ASSERT_EQ(array.instances.size(), 1u);
  ASSERT_EQ(array.groups[1].frames.size(), 2u);
  array.Update(0.04f);
  const DS_Frame& hour = *array.groups[1].frames[0];
  const DS_Frame& minute = *array.groups[1].frames[1];
  // The clock mesh's rim at twelve, (0, 0, 50), is the tip of each hand; the clock stands in
  // the middle of the scene (y grows downwards).
  const D3DXVECTOR3 hourTip = Transform(hour.localMatrix, {0, 0, 50});
  const D3DXVECTOR3 minuteTip = Transform(minute.localMatrix, {0, 0, 50});
  EXPECT_NEAR(hourTip.x, 400.0f + 100.0f, 0.01f);  // at three: to the right
  EXPECT_NEAR(hourTip.y, 300.0f, 0.01f);
  EXPECT_NEAR(minuteTip.x, 400.0f, 0.01f);  // at twelve: straight up
  EXPECT_NEAR(minuteTip.y, 300.0f - 128.0f, 0.01f);
  // The dial's twelve is up too.
  EXPECT_NEAR(Transform(array.instances[0]->localMatrix, {0, 0, 50}).y, 300.0f - 200.0f, 0.01f);

  // A time that cannot be read keeps the hands where they were.
  const D3DXMATRIX before = hour.localMatrix;
  now = TimeOfDay{9, 0, 0};
  readable = false;
  array.Update(0.08f);
  EXPECT_TRUE(MatricesNear(hour.localMatrix, before));
  readable = true;
  array.Update(0.12f);
  EXPECT_NEAR(Transform(hour.localMatrix, {0, 0, 50}).x, 300.0f, 0.01f);  // at nine
}

TEST_F(Objects3DTest, ClockStandsInTheMiddleOfItsArea) {
  TimeOfDayScope scope([](TimeOfDay& t) {
    t = TimeOfDay{};
    return true;
  });
  DS_ClockConstructor clock;
  clock.area.left.value = 100;
  clock.area.right.value = 300;
  clock.area.top.value = 50;
  clock.area.bottom.value = 250;
  auto object = clock.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  array.Update(0.04f);
  const D3DXVECTOR3 centre = Transform(array.instances[0]->localMatrix, {0, 0, 0});
  EXPECT_NEAR(centre.x, 200.0f, 1e-3f);
  EXPECT_NEAR(centre.y, 150.0f, 1e-3f);
  EXPECT_TRUE(array.HitTest(POINT{120, 60}));
  EXPECT_FALSE(array.HitTest(POINT{90, 60}));
}

// --- Butterflies ---

TEST_F(Objects3DTest, WingsTurnWithTheFlapAngle) {
  DS_ButterflyConstructor butterfly;
  auto object = butterfly.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  ASSERT_EQ(array.instances.size(), 1u);
  auto* body = static_cast<AC_Butterfly*>(array.instances[0]->animation);
  array.Update(0.04f);  // 0.04 s at speed 50: 28 degrees up
  EXPECT_NEAR(body->flapAngle, 28.0f, 1e-3f);
  const D3DXMATRIX wing = RotationZ(28.0f * kDegrees);
  EXPECT_TRUE(MatricesNear(body->wings[0]->matrix, wing));
  EXPECT_TRUE(MatricesNear(body->wings[1]->matrix, wing * Scaling(-1.0f, 1.0f, 1.0f)));
  ASSERT_EQ(array.groups[1].frames.size(), 2u);
  EXPECT_TRUE(array.groups[1].frames[0]->winding);
  EXPECT_FALSE(array.groups[1].frames[1]->winding);
  // The wing frames are drawn with the body's transform after their own turn.
  const DS_Frame& left = *array.groups[1].frames[0];
  D3DXMATRIX expected = left.worldMatrix * wing * array.instances[0]->localMatrix;
  EXPECT_TRUE(MatricesNear(left.localMatrix, expected));

  array.Update(0.08f);  // 56: over the upper limit, the wings turn back down
  EXPECT_NEAR(body->flapAngle, 56.0f, 1e-3f);
  EXPECT_FLOAT_EQ(body->flapSpeed, -160.0f);
  array.Update(0.12f);
  EXPECT_NEAR(body->flapAngle, 56.0f - 44.8f, 1e-3f);
}

TEST_F(Objects3DTest, ButterfliesStayAroundTheirAreaAndKeepBeating) {
  DS_ButterflyConstructor butterfly;
  butterfly.count.value = 25;
  butterfly.areaLeft = 0.1f;
  butterfly.areaRight = 0.9f;
  butterfly.areaTop = 0.2f;
  butterfly.areaBottom = 0.8f;
  auto object = butterfly.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  ASSERT_EQ(array.instances.size(), 25u);
  float worst = 0.0f;
  int signChanges = 0;
  float lastFlap = 0.0f;
  for (int frame = 1; frame <= 25 * 180; ++frame) {
    array.Update(static_cast<float>(frame) * 0.04f);
    for (auto& instance : array.instances) {
      const D3DXVECTOR3 p = static_cast<AC_Butterfly*>(instance->animation)->position;
      worst = std::max({worst, 80.0f - p.x, p.x - 720.0f, 120.0f - p.y, p.y - 480.0f});
    }
    const float flap = static_cast<AC_Butterfly*>(array.instances[0]->animation)->flapAngle;
    if ((flap > 0.0f) != (lastFlap > 0.0f)) ++signChanges;
    lastFlap = flap;
  }
  // Three minutes: nobody strays more than a short way outside the area, and the wings beat.
  EXPECT_LT(worst, 200.0f);
  EXPECT_GT(signChanges, 100);
}

TEST_F(Objects3DTest, AButterflyLeftOfTheAreaTurnsRightAndSpeedsUp) {
  DS_ButterflyConstructor butterfly;
  butterfly.areaLeft = 0.25f;
  auto object = butterfly.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  auto* body = static_cast<AC_Butterfly*>(array.instances[0]->animation);
  body->position.x = 100.0f;  // the area begins at 200
  body->heading = EasedValue{120.0f, 120.0f, 50.0f};
  array.Update(0.04f);
  EXPECT_EQ(body->heading.target, 0.0f);
  EXPECT_FLOAT_EQ(body->heading.rate, -350.0f);
  EXPECT_EQ(body->speed.target, 300.0f);
}

TEST_F(Objects3DTest, CountChangesAddAndRemoveModels) {
  DS_ButterflyConstructor butterfly;
  butterfly.count.value = 3;
  auto object = butterfly.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  EXPECT_EQ(array.instances.size(), 3u);
  EXPECT_EQ(array.groups[0].frames.size(), 3u);
  EXPECT_EQ(array.groups[1].frames.size(), 6u);
  array.control->count.SetValue(0u);
  EXPECT_TRUE(array.instances.empty());
  EXPECT_TRUE(array.groups[0].frames.empty());
  EXPECT_TRUE(array.groups[1].frames.empty());
  array.control->count.SetValue(2u);
  EXPECT_EQ(array.instances.size(), 2u);
  EXPECT_EQ(array.groups[1].frames.size(), 4u);
  array.control->count.SetValue(4000000000u);  // bounded
  EXPECT_EQ(array.instances.size(), kMaxObjects3D);
}

TEST_F(Objects3DTest, ButterfliesKeepDecidingAfterTheirClockStartsAgain) {
  DS_ButterflyConstructor butterfly;
  auto object = butterfly.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  auto* body = static_cast<AC_Butterfly*>(array.instances[0]->animation);
  for (int frame = 1; frame <= 250; ++frame) array.Update(static_cast<float>(frame) * 0.04f);
  EXPECT_GT(body->lastDecision, 9.0f);
  object->Reset();  // a slide starts again: the layer clock goes back to 0
  for (int frame = 1; frame <= 50; ++frame) array.Update(static_cast<float>(frame) * 0.04f);
  EXPECT_LT(body->lastDecision, 2.1f);
  EXPECT_GT(body->lastDecision, 0.0f);
}

// --- 3D objects in a 2D array ---

TEST(LeafMotionTest, DirectionVectors) {
  const struct {
    std::uint32_t degrees;
    float alongX, alongY, acrossX, acrossY;
  } cases[] = {{0, 1, 0, 0, -1},
               {90, 0, -1, -1, 0},
               {180, -1, 0, 0, 1},
               {270, 0, 1, 1, 0},
               {450, 0, -1, -1, 0}};
  for (const auto& c : cases) {
    LeafMotion motion;
    motion.SetDirection(c.degrees);
    EXPECT_NEAR(motion.along.x, c.alongX, 1e-5f) << c.degrees;
    EXPECT_NEAR(motion.along.y, c.alongY, 1e-5f) << c.degrees;
    EXPECT_NEAR(motion.across.x, c.acrossX, 1e-5f) << c.degrees;
    EXPECT_NEAR(motion.across.y, c.acrossY, 1e-5f) << c.degrees;
  }
}

TEST_F(Objects3DTest, CopiesDriftAndComeBackOnTheOppositeSide) {
  PublishSceneSize(400.0f, 300.0f);
  const struct {
    std::uint32_t direction;
    float x, y;  // just beyond the edge it leaves by
    bool reentersLeft, reentersBottom;
  } cases[] = {{0, 411, 100, true, false}, {90, 100, -11, false, true}};
  for (const auto& c : cases) {
    LeafMotion motion;
    motion.itemSize.value = 20;
    motion.SetDirection(c.direction);
    float time = 0.0f;
    DS_SreamAnim anim(motion, time);
    anim.placement = Translation(c.x, c.y, 0.0f);
    time = 0.04f;
    anim.Step();
    if (c.reentersLeft) {
      EXPECT_FLOAT_EQ(anim.X(), -10.0f);
      EXPECT_GE(anim.Y(), 0.0f);
      EXPECT_LE(anim.Y(), 300.0f);
    }
    if (c.reentersBottom) {
      EXPECT_FLOAT_EQ(anim.Y(), 310.0f);
      EXPECT_GE(anim.X(), 0.0f);
      EXPECT_LE(anim.X(), 400.0f);
    }
    // Inside, it drifts along the direction: right for 0, up the screen for 90.
    const float x0 = anim.X(), y0 = anim.Y();
    anim.placement = Translation(200.0f, 150.0f, 0.0f);
    time = 0.08f;
    anim.Step();
    const float s = 0.04f * anim.speedFactor * 50.0f * 50.0f;
    EXPECT_NEAR(anim.X() - 200.0f, s * motion.along.x, 1e-3f);
    EXPECT_NEAR(anim.Y() - 150.0f, s * motion.along.y, 1e-3f);
    (void)x0;
    (void)y0;
  }
}

TEST_F(Objects3DTest, WobbleChangeZeroNeverChangesTheWobble) {
  LeafMotion motion;
  motion.wobble.value = 50;
  motion.wobbleChange.value = 0;
  float time = 0.0f;
  DS_SreamAnim anim(motion, time);
  const float factor = anim.wobbleFactor;
  for (int i = 1; i < 2000; ++i) {
    time = static_cast<float>(i) * 0.05f;
    anim.Step();
  }
  EXPECT_EQ(anim.wobbleFactor, factor);
  motion.wobbleChange.value = 100;  // now every so often, half of the times
  const int before = crt::rand();
  (void)before;
  bool changed = false;
  for (int i = 2000; i < 4000 && !changed; ++i) {
    time = static_cast<float>(i) * 0.05f;
    anim.Step();
    changed = anim.wobbleFactor != factor;
  }
  EXPECT_TRUE(changed);
}

TEST_F(Objects3DTest, ArrayCopiesAreCentredScaledAndPlaced) {
  DS_3D_in_2D_array_Constructor layer;
  layer.count.value = 3;
  layer.motion.itemSize.value = 40;
  layer.motion.spin.value = 0;  // no tumbling
  layer.motion.wobble.value = 0;
  auto object = layer.CreateRenderObject();
  auto& array = static_cast<DS_3D_in_2D_array&>(*object);
  ASSERT_EQ(array.root.ChildCount(), 3u);
  EXPECT_EQ(array.group.frames.size(), 3u);
  // Without a mesh (no resource manager) the copies have no radius and nothing is drawn.
  EXPECT_EQ(array.group.ItemCount(), 0u);
  ObjectFrame& copy = array.root.Child(0);
  copy.radius = 10.0f;
  copy.centre = D3DXVECTOR3{1.0f, 2.0f, 3.0f};
  copy.worldMatrix = Translation(-1.0f, -2.0f, -3.0f);
  array.Update(0.04f);
  auto* anim = static_cast<DS_LeafFallAnim*>(copy.animation);
  // The mesh centre lands on the copy's place, 50 in front; a point one radius out is
  // itemSize / 2 away.
  const D3DXVECTOR3 centre = Transform(copy.localMatrix, {1.0f, 2.0f, 3.0f});
  EXPECT_NEAR(centre.x, anim->X(), 1e-3f);
  EXPECT_NEAR(centre.y, anim->Y(), 1e-3f);
  EXPECT_NEAR(centre.z, 50.0f, 1e-3f);
  EXPECT_NEAR(Transform(copy.localMatrix, {11.0f, 2.0f, 3.0f}).x - anim->X(), 20.0f, 1e-3f);
  // The count applies when the render object is made; later changes wait for the next one.
  array.control->count.SetValue(9u);
  EXPECT_EQ(array.root.ChildCount(), 3u);
  layer.count.value = 5000000u;
  EXPECT_EQ(static_cast<DS_3D_in_2D_array&>(*layer.CreateRenderObject()).root.ChildCount(),
            kMaxArrayCopies);
}

}  // namespace
}  // namespace vistrello

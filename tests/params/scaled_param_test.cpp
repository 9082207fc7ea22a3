/*
 * Checks parameters that keep a value derived from their unsigned one, and the counters that turn
 * time into events. UINTSclaleTo registers itself as a controller of its own value, so SetValue
 * refreshes scaled = value * scale + offset. MediaSpeedParam integrates that speed over frame
 * times into a phase. The per-second counters turn the time since the last emission into a number
 * of events, and both kinds have to cope with a clock that goes back.
 */
#include "params/scaled_param.h"

#include <gtest/gtest.h>

#include <vector>

#include "params/random.h"

namespace vistrello {
namespace {

TEST(UINTSclaleTo, FloatScaledFollowsSetValue) {
  TimeParam t;
  // TimeParam counts in hundredths: 250 gives 2.5.
  t.SetValue(250);
  EXPECT_FLOAT_EQ(t.scaled, 2.5f);

  UINTSclaleTo<float> big;
  big.SetValue(4294967295u);
  EXPECT_EQ(big.scaled, 4294967295.0f);  // unsigned: not -1

  MediaFloat<unsigned int> f;
  f.SetValue(42);
  EXPECT_EQ(f.scaled, 42.0f);

  // The arguments are scale, offset and value, and scaled is already right after construction,
  // before a SetValue.
  UINTSclaleTo<float> shifted(-0.01f, 1.0f, 0);
  EXPECT_EQ(shifted.scaled, 1.0f);
  shifted.SetValue(50);
  EXPECT_FLOAT_EQ(shifted.scaled, 0.5f);
}

TEST(UINTSclaleTo, ByteScaledTruncatesAndKeepsTheLowEightBits) {
  const struct {
    float scale, offset;
    unsigned int value;
    unsigned char expected;
  } cases[] = {
      {2.55f, 0.0f, 100, 255},    // 254.99999 rounds to 255.0 in float
      {2.55f, 0.0f, 101, 1},      // 257.55 -> 257 -> low byte 1
      {-2.55f, 255.0f, 50, 127},  // 127.5 truncates
      {-2.55f, 255.0f, 100, 0},     {-2.55f, 255.0f, 101, 254},  // -2.55 -> -2 -> 0xFE
      {1e9f, 0.0f, 4000000000u, 0},  // far outside the int range: defined, 0
  };
  for (const auto& c : cases) {
    UINTSclaleTo<unsigned char> p(c.scale, c.offset);
    p.SetValue(c.value);
    EXPECT_EQ(p.scaled, c.expected) << c.scale << " * " << c.value << " + " << c.offset;
  }
}

TEST(UINTSclaleTo, IsItsOwnControllerAndCopiesRegisterThemselves) {
  UINTSclaleTo<float> a(0.5f, 1.0f, 4);
  ASSERT_EQ(a.controls.size(), 2u);  // undo first, then itself
  // The cast picks the MediaControl base, the pointer type that the controller list holds.
  EXPECT_EQ(a.controls[1], static_cast<MediaControl*>(&a));
  EXPECT_EQ(a.param, &a);
  EXPECT_EQ(a.scaled, 3.0f);

  UINTSclaleTo<float> b(a);
  EXPECT_EQ(b.scale, 0.5f);
  EXPECT_EQ(b.offset, 1.0f);
  EXPECT_EQ(b.value, 4u);
  EXPECT_EQ(b.scaled, 3.0f);
  EXPECT_EQ(b.undo.value, 4u);
  ASSERT_EQ(b.controls.size(), 2u);
  // The copy must register itself and not the original; otherwise b.SetValue(10) would leave
  // b.scaled at 3 instead of 0.5 * 10 + 1 = 6.
  EXPECT_EQ(b.controls[1], static_cast<MediaControl*>(&b));
  b.SetValue(10);
  EXPECT_EQ(b.scaled, 6.0f);
  EXPECT_EQ(a.scaled, 3.0f);

  TimeParam t(150);
  TimeParam u(t);
  EXPECT_FLOAT_EQ(u.scaled, 1.5f);
}

TEST(MediaSpeedParam, AdvanceClampsLongFramesAndIgnoresBackwardTime) {
  MediaSpeedParam s;
  // The step is the frame time, held between 0 and 0.2 s, times this speed.
  s.SetValue(2);  // scale 1: 2 per second
  const struct {
    float time, step, phase;
  } frames[] = {
      {0.0f, 0.0f, 0.0f}, {0.1f, 0.2f, 0.2f}, {1.0f, 0.4f, 0.6f},  // 0.9 s frame advances as 0.2 s
      {0.5f, 0.0f, 0.6f},                                          // the clock went back: zero step
      {0.6f, 0.2f, 0.8f},  // and continues from the new time
  };
  for (const auto& f : frames) {
    s.Advance(f.time);
    EXPECT_FLOAT_EQ(s.step, f.step) << f.time;
    EXPECT_FLOAT_EQ(s.phase, f.phase) << f.time;
    EXPECT_EQ(s.lastTime, f.time);
  }
}

TEST(MediaSpeedParam, OwnerScaleAndCopyKeepTheAccumulatedPhase) {
  MediaSpeedParam s(0.02f, 0.0f);
  s.SetValue(50);  // 1.0 per second
  EXPECT_FLOAT_EQ(s.scaled, 1.0f);
  s.Advance(0.1f);
  MediaSpeedParam copy(s);
  EXPECT_EQ(copy.scale, 0.02f);
  // Unlike the controller list, the running phase, step and last time are carried over, so a copy
  // continues where the original stood.
  EXPECT_FLOAT_EQ(copy.phase, 0.1f);
  EXPECT_FLOAT_EQ(copy.step, 0.1f);
  EXPECT_FLOAT_EQ(copy.lastTime, 0.1f);
  EXPECT_FLOAT_EQ(copy.scaled, 1.0f);
}

TEST(PerSecondCounter, CountsWholeEventsAndDropsTheFraction) {
  PerSecondCounter c(10);
  std::vector<int> counts;
  for (int i = 1; i <= 8; ++i) counts.push_back(c.Count(0.03f * static_cast<float>(i)));
  // At 0.12 s, 1.2 events are due: one is counted and the emission time moves to 0.12, losing the
  // 0.2. The next one therefore comes at 0.24.
  EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_FLOAT_EQ(c.lastEmitTime, 0.24f);
}

TEST(PerSecondCounter, RateZeroNeverCountsAndBackwardTimeRestarts) {
  PerSecondCounter zero(0);
  for (float t : {0.5f, 10.0f, 1000.0f}) EXPECT_EQ(zero.Count(t), 0);
  // A zero rate must not move the emission time either.
  EXPECT_EQ(zero.lastEmitTime, 0.0f);

  PerSecondCounter c(10);
  EXPECT_EQ(c.Count(2.0f), 20);
  EXPECT_LE(c.Count(1.0f), 0);  // went back: no events ...
  EXPECT_EQ(c.lastEmitTime, 1.0f);
  // 0.25 s at 10 per second is 2.5, cut to 2.
  EXPECT_EQ(c.Count(1.25f), 2);  // ... and continues from the new time
}

TEST(PerSecondCounter, HugeProductsSaturateInsteadOfOverflowing) {
  PerSecondCounter c(4000000000u);
  EXPECT_EQ(c.Count(1e6f), 2147483647);
  PerSecondCounterRnd r(4000000000u);
  crt::srand(1);
  // Twice the due count plus one would overflow an int. With a limit this large the modulo leaves
  // the first draw, 41, as it is.
  EXPECT_EQ(r.Count(1e6f), 41);
}

TEST(PerSecondCounterRnd, BurstIsRandModuloTwiceTheDueCountPlusOne) {
  PerSecondCounterRnd c(10);
  crt::srand(1);                         // 41, 18467, 6334, ...
  // 41 % 11 is 8; the next burst, 18467 % 11, is 9.
  EXPECT_EQ(c.Count(0.5f), 41 % 11);     // due 5: m = 10
  EXPECT_EQ(c.Count(1.0f), 18467 % 11);  // again m = 10, from 0.5
  EXPECT_EQ(c.Count(1.05f), 0);          // m = 0: still one draw (6334)
  // Half an event was due at 1.05, so the emission time stays at 1.0 and the waiting time is not
  // lost.
  EXPECT_EQ(c.lastEmitTime, 1.0f);
  EXPECT_EQ(c.Count(0.2f), 0);  // went back: no draw, restart at 0.2
  EXPECT_EQ(c.lastEmitTime, 0.2f);
  // The fourth value of the sequence: three draws for the three forward calls, none for the
  // backward one.
  EXPECT_EQ(crt::rand(), 26500);
}

}  // namespace
}  // namespace vistrello

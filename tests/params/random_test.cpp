/*
 * Pins the random generator and the noise functions to exact numbers, so that seeded scenes keep
 * their motion. The generator has one shared state: its tests seed it first, and a single draw
 * more or less would shift the values expected afterwards. The noise tests need no seed, as their
 * results depend on the arguments alone.
 */
#include "params/random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vistrello {
namespace {

TEST(CrtRand, SequenceAfterSeedOneMatchesTheCRuntime) {
  crt::srand(1);
  for (int expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}) {
    EXPECT_EQ(crt::rand(), expected);
  }
}

TEST(CrtRand, StateWrapsAt32Bits) {
  // First value = ((seed * 214013 + 2531011) mod 2^32 >> 16) & 0x7FFF.
  const struct {
    // Seed 0 leaves 2531011, and 2531011 >> 16 is 38. Seed 0xFFFFFFFF acts as -1 modulo 2^32:
    // 2531011 - 214013 = 2316998, which gives 35.
    std::uint32_t seed;
    int first;
  } cases[] = {{0, 38}, {0xFFFFFFFFu, 35}, {12345, 7584}};
  for (const auto& c : cases) {
    crt::srand(c.seed);
    EXPECT_EQ(crt::rand(), c.first) << "seed " << c.seed;
  }
}

TEST(CrtRand, ReseedingRestartsTheSequence) {
  crt::srand(777);
  const int a = crt::rand();
  const int b = crt::rand();
  crt::srand(777);
  EXPECT_EQ(crt::rand(), a);
  EXPECT_EQ(crt::rand(), b);
}

TEST(CrtRand, SkippingGivesTheValueThatManyDrawsLater) {
  for (const std::uint64_t count : {0ull, 1ull, 2ull, 3ull, 64ull, 1000ull, 65531ull, 100003ull}) {
    crt::srand(4242);
    for (std::uint64_t i = 0; i < count; ++i) crt::rand();
    // The whole state is compared as well, because a drawn value shows only 15 of its 32 bits.
    const std::uint32_t drawn = crt::State();
    const int next = crt::rand();
    crt::srand(4242);
    crt::Skip(count);
    EXPECT_EQ(crt::State(), drawn) << count;
    EXPECT_EQ(crt::rand(), next) << count;
  }
  // The state goes on where it was noted.
  crt::srand(9);
  crt::rand();
  const std::uint32_t here = crt::State();
  const int a = crt::rand();
  crt::srand(here);
  EXPECT_EQ(crt::rand(), a);
}

TEST(RandomRange, ScalesOneDrawBetweenTheBounds) {
  crt::srand(1);
  EXPECT_FLOAT_EQ(RandomRange(0.0f, 32767.0f), 41.0f);
  EXPECT_FLOAT_EQ(RandomRange(10.0f, 20.0f), static_cast<float>(10.0 + 18467.0 / 32767.0 * 10.0));
  // Reversed bounds and an empty range still draw exactly one value.
  EXPECT_FLOAT_EQ(RandomRange(5.0f, -5.0f), static_cast<float>(5.0 - 6334.0 / 32767.0 * 10.0));
  EXPECT_EQ(RandomRange(3.0f, 3.0f), 3.0f);
  // 19169 is the fifth value after seed 1, which proves that the call with equal bounds used up
  // the fourth, 26500.
  EXPECT_EQ(crt::rand(), 19169);
}

TEST(Noise1D, IntegersGiveTheHashValues) {
  // 1 - (((k' * (k'^2 * 15731 + 789221) - 771171059) & 0x7FFFFFFF) / 2^30),
  // k' = k ^ (k << 13), all modulo 2^32.
  const struct {
    float x;
    double expected;
  } cases[] = {{0.0f, -0.2817909838631749},
               {1.0f, -0.2263730512931943},
               {2.0f, 0.29363288078457117},
               {4.0f, 0.585760741494596},
               {-1.0f, 0.9001262886449695}};
  for (const auto& c : cases) EXPECT_NEAR(Noise1D(c.x), c.expected, 1e-6) << c.x;
}

TEST(Noise1D, InterpolatesWithACosineAndTruncatesTowardZero) {
  // Halfway, the blend is the mean of h(0) and h(1). At 0.25 the cosine weight is (1 - cos(pi /
  // 4)) / 2, about 0.146, where a linear blend would use 0.25.
  EXPECT_NEAR(Noise1D(0.5f), -0.2540820175781846, 1e-6);
  EXPECT_NEAR(Noise1D(0.25f), -0.27367521531063954, 1e-6);
  // -0.5 truncates to 0 (not floor -1): the same blend of h(0) and h(1).
  EXPECT_NEAR(Noise1D(-0.5f), Noise1D(0.5f), 1e-6);
}

TEST(Noise1D, ValuesOutsideTheIntegerRangeAreDefined) {
  for (float x : {3e9f, -3e9f, INFINITY, -INFINITY, NAN}) {
    // A NaN result would fail both comparisons, so these bounds also rule that out.
    const float v = Noise1D(x);
    EXPECT_GE(v, -1.0f) << x;
    EXPECT_LE(v, 1.0f) << x;
  }
}

TEST(FractalNoise1D, SumsOctavesWithDoublingFrequency) {
  EXPECT_EQ(FractalNoise1D(1.0f, 1.0f, 0.5f, 0), 0.0f);
  // The position is divided by the second argument: 3 / 3 samples the noise at 1.
  EXPECT_NEAR(FractalNoise1D(3.0f, 3.0f, 0.5f, 1), Noise1D(1.0f), 1e-6);
  // h(1) + 0.5 h(2) + 0.25 h(4)
  EXPECT_NEAR(FractalNoise1D(1.0f, 1.0f, 0.5f, 3), 0.06688357447274029, 1e-6);
}

}  // namespace
}  // namespace vistrello

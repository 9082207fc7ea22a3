#include "scene/time_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "params/random.h"

namespace vistrello {
namespace {

constexpr int kVisible = 0, kInvisible = 1, kFadingIn = 2, kFadingOut = 3;

struct Expect {
  float t;
  int state;
  float fade;
};

// Calls LayerTime at each time of the table and checks state and fade.
void RunCycle(DS_TimeLineControl& tl, const std::vector<Expect>& table) {
  for (const Expect& e : table) {
    tl.LayerTime(e.t);
    EXPECT_EQ(tl.StateCode(), e.state) << "t = " << e.t;
    EXPECT_NEAR(tl.FadeLevel(), e.fade, 1e-5f) << "t = " << e.t;
  }
}

TEST(TimeLine, ModeZeroIsAlwaysVisibleAndTheClockFollowsSceneTime) {
  DS_TimeLineControl tl;
  EXPECT_EQ(tl.mode.value, 0);
  EXPECT_FLOAT_EQ(tl.fadeIn.scaled, 0.5f);
  const struct {
    float t, clock;
  } steps[] = {{0.5f, 0.5f}, {1.25f, 1.25f}, {0.75f, 0.75f}, {2.0f, 2.0f}};
  for (const auto& s : steps) {
    EXPECT_FLOAT_EQ(tl.LayerTime(s.t), s.clock);
    EXPECT_EQ(tl.FadeLevel(), 1.0f);
    EXPECT_EQ(tl.StateCode(), kVisible);
  }
}

TEST(TimeLine, ModeOneCyclesOneStateChangePerCallAfterTheEndTime) {
  DS_TimeLineControl tl;
  tl.mode.value = 1;
  // Defaults: fades 0.5 s, visible and invisible 1 s (min = max).
  RunCycle(tl, {
                   {0.01f, kFadingIn, 0.0f},  // invisible ends at 0 -> fade in 0.01..0.51
                   {0.26f, kFadingIn, 0.5f},
                   {0.51f, kFadingIn, 1.0f},  // at the end time: not yet past it
                   {0.52f, kVisible, 1.0f},   // visible until 1.52
                   {1.52f, kVisible, 1.0f},
                   {1.60f, kFadingOut, 1.0f},  // fade out 1.6..2.1
                   {1.85f, kFadingOut, 0.5f},
                   {2.20f, kInvisible, 0.0f},  // invisible until 3.2
                   {3.00f, kInvisible, 0.0f},
                   {10.0f, kFadingIn, 0.0f},  // several ends passed: still one step
                   {20.0f, kVisible, 1.0f},
                   {30.0f, kFadingOut, 1.0f},
                   {40.0f, kInvisible, 0.0f},
               });
}

TEST(TimeLine, ModeOneCalledAtEveryInstantFollowsTheNominalSchedule) {
  DS_TimeLineControl tl;
  tl.mode.value = 1;
  std::vector<float> changes;
  int last = tl.StateCode();
  for (int i = 1; i <= 3500; ++i) {
    const float t = 0.001f * static_cast<float>(i) + 0.009f;
    tl.LayerTime(t);
    if (tl.StateCode() != last) {
      changes.push_back(t);
      last = tl.StateCode();
    }
  }
  const float nominal[] = {0.01f, 0.51f, 1.51f, 2.01f, 3.01f};
  ASSERT_EQ(changes.size(), std::size(nominal));
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_NEAR(changes[i], nominal[i], 0.006f) << i;
}

TEST(TimeLine, RandomPhaseLengthsDrawFromTheRange) {
  DS_TimeLineControl tl;
  tl.mode.value = 1;
  tl.visibleMin.value = 100;
  tl.visibleMax.value = 200;
  crt::srand(1);
  tl.LayerTime(0.1f);  // enters fade-in (no draw)
  tl.LayerTime(1.0f);  // enters visible: 41 % 101 + 100 = 141 hundredths
  ASSERT_EQ(tl.StateCode(), kVisible);
  EXPECT_FLOAT_EQ(tl.states->Current().endTime, 1.0f + 1.41f);

  DS_TimeLineControl fixed;
  fixed.mode.value = 1;
  fixed.randomVisible = false;
  fixed.visibleMin.value = 100;
  fixed.visibleMax.value = 200;
  crt::srand(1);
  fixed.LayerTime(0.1f);
  fixed.LayerTime(1.0f);
  EXPECT_FLOAT_EQ(fixed.states->Current().endTime, 2.0f);
  EXPECT_EQ(crt::rand(), 41);  // no draw without the random flag
}

TEST(TimeLine, MaxBelowMinPicksBetweenThemWithoutDividingByZero) {
  const struct {
    unsigned int min, max;
    float length;
  } cases[] = {
      {200, 199, 2.0f},         // modulus max - min + 1 would be 0: 41 % 2 + 199 = 200
      {300, 100, 1.41f},        // 41 % 201 + 100
      {0, 4294967295u, 0.41f},  // full 32-bit range: 41 % 2^32
  };
  for (const auto& c : cases) {
    DS_TimeLineControl tl;
    tl.invisibleMin.value = c.min;
    tl.invisibleMax.value = c.max;
    crt::srand(1);
    EXPECT_FLOAT_EQ(tl.InvisiblePhaseLength(), c.length) << c.min << ".." << c.max;
  }
}

TEST(TimeLine, ZeroLengthFadesAreCompleteAtOnce) {
  DS_TimeLineControl tl;
  tl.mode.value = 1;
  tl.fadeIn.SetValue(0);
  tl.fadeOut.SetValue(0);
  RunCycle(tl, {
                   {0.5f, kFadingIn, 1.0f},
                   {0.6f, kVisible, 1.0f},
                   {2.0f, kFadingOut, 0.0f},
                   {2.1f, kInvisible, 0.0f},
               });
}

TEST(TimeLine, ClockModeTwoRunsTheClockAtTheFadeLevel) {
  DS_TimeLineControl tl;
  tl.mode.value = 1;
  tl.clockMode.value = 2;
  const struct {
    float t, clock;
  } steps[] = {
      {0.01f, 0.0f},    // fade-in entered: level 0
      {0.26f, 0.125f},  // 0.25 s at level 0.5
      {0.51f, 0.375f},  // 0.25 s at level 1
      {1.0f, 0.865f},   // visible until 2.0
      {2.2f, 2.065f},   // fade-out entered at 2.2 (until 2.7): level 1
      {2.45f, 2.19f},   // 0.25 s at level 0.5
      {2.8f, 2.19f},    // invisible until 3.8: the clock stands still
      {3.5f, 2.19f},
  };
  for (const auto& s : steps) EXPECT_NEAR(tl.LayerTime(s.t), s.clock, 1e-5f) << s.t;
}

TEST(TimeLine, ModeTwoFollowsTheRangeAtTheCurrentTime) {
  DS_TimeLineControl tl;
  tl.mode.value = 2;
  tl.ranges.insert({2, 10, 3, 8});  // start, end, fadeInEnd, fadeOutStart
  const Expect table[] = {
      {-2.0f, kInvisible, 0.0f},  // starts more than 3 s later: none found
      {1.0f, kInvisible, 0.0f},   // found (starts within 3 s) but not begun
      {2.0f, kFadingIn, 0.0f},   {2.5f, kFadingIn, 0.5f},   {3.0f, kVisible, 1.0f},
      {5.0f, kVisible, 1.0f},    {8.0f, kFadingOut, 1.0f},  {9.0f, kFadingOut, 0.5f},
      {10.0f, kFadingOut, 0.0f}, {11.0f, kInvisible, 0.0f},
  };
  for (const Expect& e : table) {
    tl.currentTime = e.t;
    EXPECT_EQ(tl.StateCode(), e.state) << "t = " << e.t;
    EXPECT_NEAR(tl.FadeLevel(), e.fade, 1e-6f) << "t = " << e.t;
  }
}

TEST(TimeLine, ModeTwoLooksUpTheFirstRangeNotYetEnded) {
  DS_TimeLineControl tl;
  tl.mode.value = 2;
  tl.fadeIn.SetValue(20);
  tl.fadeOut.SetValue(30);
  tl.visibleMin.value = 150;
  tl.ranges.insert({20, 30, 21, 29});  // inserted out of order: kept by end
  tl.ranges.insert({1, 2, 1, 2});
  tl.ranges.insert({4, 6, 5, 5});
  const struct {
    float t, span;
    int state;
  } cases[] = {
      {1.5f, 1.0f, kVisible},      // first range
      {3.0f, 2.0f, kInvisible},    // second range found (4 <= 3 + 3), not begun
      {7.0f, 2.0f, kInvisible},    // third starts at 20 > 10: none -> default span
      {17.5f, 10.0f, kInvisible},  // 20 <= 20.5: found
      {31.0f, 2.0f, kInvisible},   // after every range
  };
  for (const auto& c : cases) {
    tl.currentTime = c.t;
    EXPECT_FLOAT_EQ(tl.VisibleSpan(), c.span) << c.t;  // default: 0.3 + 0.2 + 1.5
    EXPECT_EQ(tl.StateCode(), c.state) << c.t;
  }
  // A degenerate fade-out (fadeOutStart == end) ends at level 0, not NaN.
  DS_TimeLineControl edge;
  edge.mode.value = 2;
  edge.ranges.insert({5, 5, 5, 5});
  edge.currentTime = 5;
  EXPECT_EQ(edge.FadeLevel(), 0.0f);
  EXPECT_EQ(edge.StateCode(), kFadingOut);
}

TEST(TimeLine, ClockModeTwoInModeTwoKeepsTheClockStill) {
  DS_TimeLineControl tl;
  tl.mode.value = 2;
  tl.clockMode.value = 2;
  tl.ranges.insert({0, 100, 0, 100});
  tl.LayerTime(1.0f);
  EXPECT_EQ(tl.LayerTime(2.0f), 0.0f);  // the cycle's invisible level rules the clock
}

TEST(TimeLine, ResetStatesRestartsTheCycleAndTheClock) {
  DS_TimeLineControl tl;
  tl.mode.value = 1;
  tl.LayerTime(0.1f);
  tl.LayerTime(1.0f);
  ASSERT_EQ(tl.StateCode(), kVisible);
  tl.ResetStates();
  EXPECT_EQ(tl.StateCode(), kInvisible);
  EXPECT_EQ(tl.states->layerTime, 0.0f);
  for (const auto& state : tl.states->cycle) EXPECT_EQ(state->endTime, 0.0f);
  // lastTime is 0: the first call jumps the clock by the whole scene time.
  EXPECT_FLOAT_EQ(tl.LayerTime(42.0f), 42.0f);
  EXPECT_EQ(tl.StateCode(), kFadingIn);
}

TEST(TimeLine, CopyTakesTheSettingsWithAFreshCycle) {
  DS_TimeLineControl tl;
  tl.mode.value = 1;
  tl.fadeIn.SetValue(120);
  tl.randomVisible = false;
  tl.ranges.insert({1, 2, 1, 2});
  tl.LayerTime(0.5f);
  tl.LayerTime(3.0f);
  DS_TimeLineControl copy(tl);
  EXPECT_TRUE(copy.SettingsEqual(tl));
  EXPECT_FLOAT_EQ(copy.fadeIn.scaled, 1.2f);
  EXPECT_EQ(copy.StateCode(), kInvisible);
  EXPECT_EQ(copy.states->layerTime, 0.0f);
  EXPECT_NE(copy.states.get(), tl.states.get());
}

// --- Record ---

DS_TimeLineControl SampleTimeLine() {
  DS_TimeLineControl tl;
  tl.mode.value = 2;
  tl.clockMode.value = 1;
  tl.invisibleMin.value = 10;
  tl.invisibleMax.value = 20;
  tl.visibleMin.value = 30;
  tl.visibleMax.value = 4294967295u;
  tl.fadeIn.SetValue(75);
  tl.fadeOut.SetValue(0);
  tl.ranges.insert({5, 9, 6, 8});
  tl.ranges.insert({0.5f, 1.5f, 1, 1});
  return tl;
}

DS_TimeLineControl ReadBack(const std::vector<std::uint8_t>& bytes) {
  DocumentReader r{std::span<const std::uint8_t>(bytes)};
  DS_TimeLineControl tl;
  ReadMemberRecord(r, "timeLine", "DS_TimeLineControl",
                   [&](std::int32_t version) { tl.Read(r, version); });
  EXPECT_EQ(r.Remaining(), 0u);
  return tl;
}

TEST(TimeLineRecord, BinaryRoundTripGivesEqualSettingsAndIdenticalBytes) {
  const DS_TimeLineControl original = SampleTimeLine();
  DocumentWriter w;
  original.Write(w);
  // Tag: 3 + 1 + 2 * 18 + 4; fields 8 * 4; count 4; ranges 2 * 16.
  EXPECT_EQ(w.bytes().size(), 44u + 32u + 4u + 32u);

  const DS_TimeLineControl back = ReadBack(w.bytes());
  EXPECT_TRUE(back.SettingsEqual(original));
  EXPECT_FLOAT_EQ(back.fadeIn.scaled, 0.75f);   // notified after the read
  EXPECT_EQ(back.ranges.begin()->start, 0.5f);  // ordered by end

  DocumentWriter again;
  back.Write(again);
  EXPECT_EQ(again.bytes(), w.bytes());
}

TEST(TimeLineRecord, FadeReadEqualToTheHeldValueStillUpdatesTheSeconds) {
  DocumentWriter w;
  DS_TimeLineControl().Write(w);  // fades stored as 50, the value a fresh object holds
  DS_TimeLineControl target;
  target.fadeIn.scaled = 99.0f;  // stale, as after a direct assignment
  target.fadeOut.scaled = 99.0f;
  DocumentReader r{std::span<const std::uint8_t>(w.bytes())};
  ReadMemberRecord(r, "timeLine", "DS_TimeLineControl",
                   [&](std::int32_t version) { target.Read(r, version); });
  EXPECT_FLOAT_EQ(target.fadeIn.scaled, 0.5f);
  EXPECT_FLOAT_EQ(target.fadeOut.scaled, 0.5f);
}

TEST(TimeLineRecord, JsonRoundTripGivesIdenticalBytes) {
  const DS_TimeLineControl original = SampleTimeLine();
  JsonWriter jw;
  jw.Key("timeLine");
  original.Write(jw);
  DS_TimeLineControl back;
  JsonReader jr(jw.tree());
  ReadMemberRecord(jr, "timeLine", "DS_TimeLineControl",
                   [&](std::int32_t version) { back.Read(jr, version); });
  EXPECT_TRUE(back.SettingsEqual(original));
  DocumentWriter a, b;
  original.Write(a);
  back.Write(b);
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(TimeLineRecord, DamagedRecordsThrowDocumentErrors) {
  DocumentWriter w;
  SampleTimeLine().Write(w);
  const std::vector<std::uint8_t>& bytes = w.bytes();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    DocumentReader r{std::span<const std::uint8_t>(bytes.data(), n)};
    DS_TimeLineControl tl;
    EXPECT_THROW(ReadMemberRecord(r, "timeLine", "DS_TimeLineControl",
                                  [&](std::int32_t version) { tl.Read(r, version); }),
                 DocumentError)
        << "prefix " << n;
  }

  // A range count far beyond the remaining bytes is refused before allocating.
  std::vector<std::uint8_t> huge = bytes;
  const std::size_t countAt = 44 + 32;
  huge[countAt + 3] = 0x7F;
  EXPECT_THROW(ReadBack(huge), DocumentError);

  // A NaN end has no place in the range order.
  DS_TimeLineControl bad;
  bad.ranges.insert({0, std::numeric_limits<float>::quiet_NaN(), 0, 0});
  DocumentWriter nanWriter;
  bad.Write(nanWriter);
  try {
    ReadBack(nanWriter.bytes());
    ADD_FAILURE() << "NaN end accepted";
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.field(), "end");
    EXPECT_EQ(e.offset(), 44u + 32u + 4u + 4u);
  }
}

}  // namespace
}  // namespace vistrello

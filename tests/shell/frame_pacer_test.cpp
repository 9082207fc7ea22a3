/*
 * Checks the frame-rate limit in three parts: the pacer's schedule of deadlines, the choice
 * between normal and battery limit, and the options taken from the command line. The pacer
 * receives the time in seconds as an argument, so the tests step through invented times without
 * sleeping. WaitBefore tells how long until the next frame is due, and FrameStarted moves the
 * deadline on.
 */
#include "shell/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vistrello {
namespace {

TEST(FramePacer, WithoutALimitEveryFrameIsDue) {
  FramePacer pacer;
  EXPECT_FALSE(pacer.limited());
  pacer.FrameStarted(5);
  EXPECT_EQ(pacer.WaitBefore(5), 0);
  // Zero, negative, not-a-number and infinite limits all mean unlimited.
  for (double bad : {0.0, -3.0, std::nan(""), HUGE_VAL}) {
    pacer.SetLimit(bad);
    EXPECT_FALSE(pacer.limited()) << bad;
  }
}

TEST(FramePacer, FramesAreDueOnePeriodAfterTheLastDeadline) {
  FramePacer pacer;
  pacer.SetLimit(10);
  EXPECT_EQ(pacer.WaitBefore(100), 0);  // the first frame at once
  pacer.FrameStarted(100);
  // Ten frames a second give a period of 0.1 s, so the second frame is due at 100.1.
  EXPECT_NEAR(pacer.WaitBefore(100.02), 0.08, 1e-9);
  // Started a little late: the next deadline keeps the schedule, not the lateness.
  pacer.FrameStarted(100.103);
  // The next deadline is 100.2, one period after 100.1; counted from the late start it would be
  // 100.203 and the wait 0.053.
  EXPECT_NEAR(pacer.WaitBefore(100.15), 0.05, 1e-9);
  // Far behind (a slow frame): the schedule starts again from then, no burst to catch up.
  pacer.FrameStarted(101.0);
  // The deadline 100.2 was missed by 0.8 s, several periods, so the next one is 101.1.
  EXPECT_NEAR(pacer.WaitBefore(101.0), 0.1, 1e-9);
  // A new limit starts a new schedule.
  pacer.SetLimit(20);
  // The deadline 101.1 left from the old limit no longer counts.
  EXPECT_EQ(pacer.WaitBefore(101.0), 0);
}

// Zero means no limit on either side. On battery the lower of two real limits wins, so 5 against
// 10 stays 5, and a battery limit of 0 leaves the normal 30 in force.
TEST(FramePacer, TheBatteryLimitAppliesOnBatteryOnly) {
  struct Case {
    double normal, battery;
    bool onBattery;
    double expected;
  };
  for (const Case& c : std::vector<Case>{{0, 0, true, 0},
                                         {0, 10, false, 0},
                                         {0, 10, true, 10},
                                         {30, 10, true, 10},
                                         {5, 10, true, 5},
                                         {30, 0, true, 30},
                                         {30, 10, false, 30}})
    EXPECT_EQ(EffectiveFrameLimit(c.normal, c.battery, c.onBattery), c.expected)
        << c.normal << " " << c.battery << " " << c.onBattery;
}

// In rows with a `problem` the other expectations are not compared. An empty maxFps means the
// option was not given, while 0 was given explicitly.
struct OptionCase {
  std::vector<std::string> args;
  std::vector<std::string> left;  // what stays for the screen-saver switches
  std::optional<double> maxFps;
  bool showFps;
  std::string problem;  // part of the message; empty: none
};

TEST(FrameRateOptions, AreTakenOutOfTheCommandLine) {
  const std::vector<OptionCase> cases = {
      {{"vistrello", "/s"}, {"vistrello", "/s"}, std::nullopt, false, ""},
      {{"vistrello", "--max-fps", "15", "/s"}, {"vistrello", "/s"}, 15, false, ""},
      {{"vistrello", "-root", "--max-fps=7.5"}, {"vistrello", "-root"}, 7.5, false, ""},
      {{"vistrello", "-max-fps", "0", "-fps", "-root"}, {"vistrello", "-root"}, 0, true, ""},
      {{"vistrello", "/t", "--show-fps"}, {"vistrello", "/t"}, std::nullopt, true, ""},
      {{"vistrello", "--fps", "/t"}, {"vistrello", "/t"}, std::nullopt, true, ""},
      {{"vistrello", "/s", "--max-fps"}, {}, std::nullopt, false, "needs a number"},
      {{"vistrello", "--max-fps", "fast"}, {}, std::nullopt, false, "not \"fast\""},
      {{"vistrello", "--max-fps=-1"}, {}, std::nullopt, false, "not \"-1\""},
      {{"vistrello", "--max-fps", "1001"}, {}, std::nullopt, false, "from 0 to 1000"},
      {{"vistrello", "--max-fps", "15x"}, {}, std::nullopt, false, "not \"15x\""},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> storage = c.args;
    std::vector<char*> args;
    // These pointers refer into `storage`, which must be complete before they are taken and must
    // outlive `args`; resizing it would leave them dangling.
    for (std::string& a : storage) args.push_back(a.data());
    FrameRateOptions options;
    const std::optional<std::string> problem = TakeFrameRateOptions(args, options);
    const std::string line = ::testing::PrintToString(c.args);
    if (!c.problem.empty()) {
      ASSERT_TRUE(problem.has_value()) << line;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
      EXPECT_NE(problem->find("--max-fps"), std::string::npos) << *problem;
      // After a failure neither the remaining arguments nor the options are checked.
      continue;
    }
    EXPECT_FALSE(problem.has_value()) << line << ": " << problem.value_or("");
    std::vector<std::string> left(args.begin(), args.end());
    EXPECT_EQ(left, c.left) << line;
    EXPECT_EQ(options.maxFps, c.maxFps) << line;
    EXPECT_EQ(options.showFps, c.showFps) << line;
  }
}

}  // namespace
}  // namespace vistrello

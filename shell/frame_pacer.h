// Frame pacing by a limit on the frame rate: frames are due at absolute deadlines, one period
// apart, on the caller's monotonic clock (seconds). Nothing here waits: the caller sleeps for
// what WaitBefore says (on whatever it must also wake for), so there is no busy waiting and
// the clock can be a test's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistrello {

class FramePacer {
 public:
  // Frames per second at most; 0 (or less) lifts the limit.
  void SetLimit(double framesPerSecond);
  double limit() const { return limit_; }
  bool limited() const { return limit_ > 0; }

  // Seconds to wait at `now` before the next frame is due; 0 when it is due (always, without
  // a limit), or due within a microsecond.
  double WaitBefore(double now) const;
  // A frame starts at `now`. The next is due one period after this one's deadline, so the
  // rate holds on average whatever the sleeps' granularity; a frame later than a whole period
  // (a slow frame, a pause) starts the schedule again from `now` instead of catching up.
  void FrameStarted(double now);

 private:
  double limit_ = 0;
  std::optional<double> due_;
};

// The limit that applies: `onBattery` when the machine runs on its battery and that limit is
// set (the lower of the two when both are), else `normal`. 0 is no limit.
double EffectiveFrameLimit(double normal, double onBattery, bool runningOnBattery);

// The player's frame-rate options, taken out of a command line before the screen-saver
// switches are read (a "-fps" would otherwise read as the switch "/f"):
//   --max-fps N (or --max-fps=N, -max-fps N): at most N frames per second; 0 is the default
//     pacing;
//   -fps, --fps, --show-fps: the frame rate and CPU load drawn in a corner.
struct FrameRateOptions {
  std::optional<double> maxFps;
  bool showFps = false;
};

// Removes the options from `args` (program path first) and fills `options`; the problem
// (naming the option and the value) when a value is missing or not a number from 0 to 1000.
std::optional<std::string> TakeFrameRateOptions(std::vector<char*>& args,
                                                FrameRateOptions& options);

}  // namespace vistrello

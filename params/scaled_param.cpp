/*
 * Turns elapsed time into phase advance and event counts, multiplying it by the `scaled` factor
 * kept by the base class. Each object remembers its own last time, so calls depend on earlier
 * ones.
 */
#include "params/scaled_param.h"

#include <limits>

#include "params/random.h"

namespace vistrello {

unsigned char TruncateToLowByte(float sum) {
  if (!(sum > -2147483648.0f && sum < 2147483648.0f)) return 0;
  return static_cast<unsigned char>(static_cast<std::uint32_t>(static_cast<std::int32_t>(sum)) &
                                    0xFFu);
}

namespace {

// trunc(x) as an int. Products outside the int range saturate (a plain cast
// would be undefined behaviour); NaN counts as 0.
int TruncateSaturated(float x) {
  if (x != x) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

}  // namespace

void MediaSpeedParam::Advance(float time) {
  if (lastTime > time) lastTime = time;
  step = time - lastTime;
  // The cap comes before scaling: with scaled 10, a gap of 0.5 s advances phase by 2, not 5.
  if (step > kMaxStep) step = kMaxStep;
  step = scaled * step;
  phase = phase + step;
  lastTime = time;
}

int PerSecondCounter::Count(float time) {
  const int n = TruncateSaturated(scaled * (time - lastEmitTime));
  if (n != 0) lastEmitTime = time;
  return n;
}

int PerSecondCounterRnd::Count(float time) {
  // Doubling in 64 bits cannot overflow, even for a saturated count. A due count of 3 gives a
  // burst of 0 to 6.
  const std::int64_t m =
      2 * static_cast<std::int64_t>(TruncateSaturated(scaled * (time - lastEmitTime)));
  if (m != 0) lastEmitTime = time;
  if (m < 0) return 0;
  const std::int64_t burst = crt::rand() % (m + 1);
  return static_cast<int>(burst);
}

}  // namespace vistrello

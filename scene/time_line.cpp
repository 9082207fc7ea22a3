#include "scene/time_line.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "params/random.h"

namespace vistrello {

namespace {

// Fade levels leave [0, 1] only when the clock ran backwards past a state's
// start or a document range is degenerate; they are clamped (NaN to 0) so a
// layer never multiplies its alpha by a negative or undefined factor.
float ClampLevel(float level) {
  if (!(level > 0.0f)) return 0.0f;
  return level < 1.0f ? level : 1.0f;
}

// Phase length in seconds for a (min, max) range in hundredths. A range with
// max below min is read as the range from max to min: the modulus
// max - min + 1 would otherwise wrap (and be zero for max == min - 1).
float PhaseLength(unsigned int min, unsigned int max, bool random) {
  if (!random) return static_cast<float>(min) * 0.01f;
  const std::uint64_t lo = std::min(min, max);
  const std::uint64_t hi = std::max(min, max);
  const std::uint64_t pick = static_cast<std::uint64_t>(crt::rand()) % (hi - lo + 1) + lo;
  return static_cast<float>(pick) * 0.01f;
}

}  // namespace

// --- Visibility states ---

float AnimationState::FadeLevel(float) const { return 1.0f; }
void AnimationState::Enter(float t, const DS_TimeLineControl& timeLine) {
  endTime = t + timeLine.VisiblePhaseLength();
}
int AnimationState::StateCode() const { return 0; }

float AnimationState_Invisible::FadeLevel(float) const { return 0.0f; }
void AnimationState_Invisible::Enter(float t, const DS_TimeLineControl& timeLine) {
  endTime = t + timeLine.InvisiblePhaseLength();
}
int AnimationState_Invisible::StateCode() const { return 1; }

// A fade of zero length is complete at once: fully visible after a fade-in.
float AnimationState_FadeIn::FadeLevel(float t) const {
  if (!(endTime > startTime)) return 1.0f;
  return ClampLevel((t - startTime) / (endTime - startTime));
}
void AnimationState_FadeIn::Enter(float t, const DS_TimeLineControl& timeLine) {
  startTime = t;
  endTime = t + timeLine.fadeIn.scaled;
}
int AnimationState_FadeIn::StateCode() const { return 2; }

// A fade of zero length is complete at once: invisible after a fade-out.
float AnimationState_FadeOut::FadeLevel(float t) const {
  if (!(endTime > startTime)) return 0.0f;
  return ClampLevel(1.0f - (t - startTime) / (endTime - startTime));
}
void AnimationState_FadeOut::Enter(float t, const DS_TimeLineControl& timeLine) {
  startTime = t;
  endTime = t + timeLine.fadeOut.scaled;
}
int AnimationState_FadeOut::StateCode() const { return 3; }

// --- StateCycle ---

StateCycle::StateCycle()
    : cycle{std::make_unique<AnimationState_Invisible>(), std::make_unique<AnimationState_FadeIn>(),
            std::make_unique<AnimationState>(), std::make_unique<AnimationState_FadeOut>()} {}

void StateCycle::Reset() {
  lastTime = 0.0f;
  layerTime = 0.0f;
  for (auto& state : cycle) state->endTime = 0.0f;
  current = 0;
}

void StateCycle::Advance(float t, const DS_TimeLineControl& timeLine) {
  current = (current + 1) % cycle.size();
  cycle[current]->Enter(t, timeLine);
}

// --- DS_TimeLineControl ---

DS_TimeLineControl::DS_TimeLineControl() : states(std::make_unique<StateCycle>()) {}

DS_TimeLineControl::DS_TimeLineControl(const DS_TimeLineControl& other)
    : DS_IOF_Item(other),
      mode(other.mode),
      clockMode(other.clockMode),
      invisibleMin(other.invisibleMin),
      invisibleMax(other.invisibleMax),
      visibleMin(other.visibleMin),
      visibleMax(other.visibleMax),
      randomInvisible(other.randomInvisible),
      randomVisible(other.randomVisible),
      fadeIn(other.fadeIn),
      fadeOut(other.fadeOut),
      ranges(other.ranges),
      states(std::make_unique<StateCycle>()) {}

float DS_TimeLineControl::InvisiblePhaseLength() const {
  return PhaseLength(invisibleMin.value, invisibleMax.value, randomInvisible);
}

float DS_TimeLineControl::VisiblePhaseLength() const {
  return PhaseLength(visibleMin.value, visibleMax.value, randomVisible);
}

const VisibleRange* DS_TimeLineControl::FindRange(float t) const {
  // First range (by end) that has not ended by t; it counts when it starts
  // within 3 s from t.
  for (const VisibleRange& range : ranges) {
    if (range.end >= t) return range.start <= t + 3.0f ? &range : nullptr;
  }
  return nullptr;
}

float DS_TimeLineControl::FadeLevel() const {
  if (mode.value == 0) return 1.0f;
  if (mode.value == 2) {
    const VisibleRange* range = FindRange(currentTime);
    if (range == nullptr) return 0.0f;
    const float t = currentTime;
    if (t < range->start || t > range->end) return 0.0f;
    if (t < range->fadeInEnd)
      return ClampLevel((t - range->start) / (range->fadeInEnd - range->start));
    if (t < range->fadeOutStart) return 1.0f;
    // fadeOutStart == end leaves only t == end here: the fade-out is over.
    if (!(range->end > range->fadeOutStart)) return 0.0f;
    return ClampLevel(1.0f - (t - range->fadeOutStart) / (range->end - range->fadeOutStart));
  }
  return states->Current().FadeLevel(states->lastTime);
}

int DS_TimeLineControl::StateCode() const {
  if (mode.value == 0) return 0;
  if (mode.value == 2) {
    const VisibleRange* range = FindRange(currentTime);
    const float t = currentTime;
    if (range == nullptr || t < range->start || t > range->end) return 1;
    if (t < range->fadeInEnd) return 2;
    if (t < range->fadeOutStart) return 0;
    return 3;
  }
  return states->Current().StateCode();
}

float DS_TimeLineControl::VisibleSpan() const {
  if (mode.value == 2) {
    if (const VisibleRange* range = FindRange(currentTime)) return range->end - range->start;
  }
  return fadeOut.scaled + fadeIn.scaled + static_cast<float>(visibleMin.value) * 0.01f;
}

float DS_TimeLineControl::LayerTime(float t) {
  const float prev = states->lastTime;
  states->lastTime = t;
  // One state change per call at most, even when t passed several ends.
  if (mode.value == 1 && t > states->Current().endTime) states->Advance(t, *this);
  float d = t - prev;
  if (clockMode.value == 2) {
    // In any mode but 0 the clock follows the cycle's level (in mode 2 the
    // cycle never leaves its invisible state, so the clock stands still).
    d *= mode.value == 0 ? 1.0f : states->Current().FadeLevel(states->lastTime);
  }
  states->layerTime += d;
  return states->layerTime;
}

void DS_TimeLineControl::ResetStates() { states->Reset(); }

bool DS_TimeLineControl::SettingsEqual(const DS_TimeLineControl& o) const {
  return mode.value == o.mode.value && clockMode.value == o.clockMode.value &&
         invisibleMin.value == o.invisibleMin.value && invisibleMax.value == o.invisibleMax.value &&
         visibleMin.value == o.visibleMin.value && visibleMax.value == o.visibleMax.value &&
         randomInvisible == o.randomInvisible && randomVisible == o.randomVisible &&
         fadeIn.value == o.fadeIn.value && fadeOut.value == o.fadeOut.value &&
         std::equal(ranges.begin(), ranges.end(), o.ranges.begin(), o.ranges.end());
}

namespace {

constexpr std::size_t kRangeBytes = 16;  // four floats

}  // namespace

void DS_TimeLineControl::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  // Every stored version has the same layout.
  std::uint32_t u = 0;
  ar.ReadULong(u, "mode");
  mode.value = static_cast<int>(u);
  u = static_cast<std::uint32_t>(clockMode.value);
  ar.ReadULong(u, "clockMode");
  clockMode.value = static_cast<int>(u);
  ar.ReadUInt(invisibleMin.value, "invisibleMin");
  ar.ReadUInt(invisibleMax.value, "invisibleMax");
  ar.ReadUInt(visibleMin.value, "visibleMin");
  ar.ReadUInt(visibleMax.value, "visibleMax");
  // The fades go through SetValue, then notify once more so their scaled
  // seconds are current even when the value did not change.
  u = fadeIn.value;
  ar.ReadUInt(u, "fadeIn");
  fadeIn.SetValue(u);
  fadeIn.NotifyChanged(nullptr);
  u = fadeOut.value;
  ar.ReadUInt(u, "fadeOut");
  fadeOut.SetValue(u);
  fadeOut.NotifyChanged(nullptr);

  // Reading replaces the ranges (a second read must not accumulate them).
  ranges.clear();
  const std::int32_t count = ar.ReadListCount("ranges", kRangeBytes);
  for (std::int32_t i = 0; i < count; ++i) {
    VisibleRange range;
    ar.BeginGroup("range");
    ar.ReadFloat(range.start, "start");
    const std::uint64_t endOffset = ar.Offset();
    ar.ReadFloat(range.end, "end");
    ar.ReadFloat(range.fadeInEnd, "fadeInEnd");
    ar.ReadFloat(range.fadeOutStart, "fadeOutStart");
    ar.EndGroup();
    // The set is ordered by `end`; NaN has no place in that order.
    if (std::isnan(range.end)) {
      throw DocumentError("DS_TimeLineControl: range " + std::to_string(i) +
                              " has an end that is not a number (field 'end' at offset " +
                              std::to_string(endOffset) + ")",
                          kClassName, "end", endOffset);
    }
    ranges.insert(range);
  }
  ar.EndList();
}

void DS_TimeLineControl::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  ar.WriteULong(static_cast<std::uint32_t>(mode.value), "mode");
  ar.WriteULong(static_cast<std::uint32_t>(clockMode.value), "clockMode");
  ar.WriteUInt(invisibleMin.value, "invisibleMin");
  ar.WriteUInt(invisibleMax.value, "invisibleMax");
  ar.WriteUInt(visibleMin.value, "visibleMin");
  ar.WriteUInt(visibleMax.value, "visibleMax");
  ar.WriteUInt(fadeIn.value, "fadeIn");
  ar.WriteUInt(fadeOut.value, "fadeOut");
  ar.BeginList("ranges", static_cast<std::int32_t>(ranges.size()));
  for (const VisibleRange& range : ranges) {
    ar.BeginGroup("range");
    ar.WriteFloat(range.start, "start");
    ar.WriteFloat(range.end, "end");
    ar.WriteFloat(range.fadeInEnd, "fadeInEnd");
    ar.WriteFloat(range.fadeOutStart, "fadeOutStart");
    ar.EndGroup();
  }
  ar.EndList();
  ar.EndRecord();
}

}  // namespace vistrello

// Parameters that keep a scaled copy of a stored unsigned integer, and the
// speed and rate parameters built on them.
//
// Documents store most numbers as unsigned 32-bit integers (hundredths of a
// second, percent, counts per second). Each of these parameters observes
// itself: it is its own controller, so SetValue on the integer recomputes the
// derived quantity at once.
#pragma once

#include <cstdint>
#include <type_traits>

#include "params/media_param.h"

namespace vistrello {

using UIntParam = MediaParamT<unsigned int>;

// `scaled` = `offset` + `scale` * value. For S = unsigned char the sum is
// truncated toward zero and its low 8 bits are kept.
template <class S>
class UINTSclaleTo : public MediaParamT<unsigned int>, public MediaControlT<UIntParam> {
 public:
  UINTSclaleTo() { Register(); }
  UINTSclaleTo(float scale_, float offset_, unsigned int initial = 0)
      : scale(scale_), offset(offset_) {
    value = initial;
    Register();
  }
  // Copies scale and offset, then takes the source's value and notifies
  // every controller so that `scaled` (and any other observer) is current.
  UINTSclaleTo(const UINTSclaleTo& other)
      : MediaParamT<unsigned int>(other),
        MediaControlT<UIntParam>(),
        scale(other.scale),
        offset(other.offset) {
    param = this;
    AddControl(this);
    value = other.value;
    NotifyChanged(nullptr);
  }

  void OnChanged(MediaControl* /*source*/) override { scaled = Compute(); }

  // Sets scale and offset and recomputes `scaled` (owners configure the
  // scaling right after construction).
  void SetScale(float scale_, float offset_) {
    scale = scale_;
    offset = offset_;
    scaled = Compute();
  }

  S scaled{};
  float scale = 1.0f;
  float offset = 0.0f;

 private:
  void Register() {
    param = this;
    AddControl(this);
    scaled = Compute();
  }
  S Compute() const;
};

// Float to byte: truncate toward zero, keep the low 8 bits. Sums outside the
// 32-bit integer range (and NaN) give 0, the low byte of the x86 "integer
// indefinite" result, instead of undefined behaviour.
unsigned char TruncateToLowByte(float sum);

template <class S>
S UINTSclaleTo<S>::Compute() const {
  // The value is unsigned: 2^31 and above stay positive.
  const float sum = offset + scale * static_cast<float>(value);
  if constexpr (std::is_same_v<S, unsigned char>) {
    return TruncateToLowByte(sum);
  } else {
    return static_cast<S>(sum);
  }
}

// A duration stored in hundredths of a second; `scaled` is in seconds.
class TimeParam : public UINTSclaleTo<float> {
 public:
  TimeParam() : UINTSclaleTo<float>(0.01f, 0.0f) {}
  explicit TimeParam(unsigned int hundredths) : UINTSclaleTo<float>(0.01f, 0.0f, hundredths) {}
  TimeParam(const TimeParam&) = default;
};

// The value as a float (scale 1, offset 0).
template <class T>
class MediaFloat;

template <>
class MediaFloat<unsigned int> : public UINTSclaleTo<float> {
 public:
  MediaFloat() = default;
  explicit MediaFloat(unsigned int initial) : UINTSclaleTo<float>(1.0f, 0.0f, initial) {}
  MediaFloat(const MediaFloat&) = default;
};

// A speed: `scaled` is the advance per second; Advance accumulates `phase`.
class MediaSpeedParam : public UINTSclaleTo<float> {
 public:
  // Frames longer than this advance as if they took this long.
  static constexpr float kMaxStep = 0.2f;

  MediaSpeedParam() = default;
  MediaSpeedParam(float scale_, float offset_, unsigned int initial = 0)
      : UINTSclaleTo<float>(scale_, offset_, initial) {}
  MediaSpeedParam(const MediaSpeedParam&) = default;

  // Advances to `time` (seconds since the owner's time base). A clock that
  // went back makes a zero step.
  void Advance(float time);

  float step = 0.0f;
  float phase = 0.0f;
  float lastTime = 0.0f;
};

// A rate: `scaled` events per second. Count says how many are due now.
class PerSecondCounter : public UINTSclaleTo<float> {
 public:
  PerSecondCounter() = default;
  explicit PerSecondCounter(unsigned int perSecond) : UINTSclaleTo<float>(1.0f, 0.0f, perSecond) {}
  PerSecondCounter(const PerSecondCounter&) = default;

  // trunc(scaled * (time - lastEmitTime)); a non-zero count restarts the
  // interval at `time` (the fraction cut off is dropped). Negative when the
  // time went back: owners emit only for counts above 0.
  int Count(float time);

  float lastEmitTime = 0.0f;
};

// A rate with random spread: each burst is uniform in 0..2 * due count, so the
// average rate is the same as PerSecondCounter's. Draws one crt::rand() per
// call that is not a time-went-back call.
class PerSecondCounterRnd : public PerSecondCounter {
 public:
  PerSecondCounterRnd() = default;
  explicit PerSecondCounterRnd(unsigned int perSecond) : PerSecondCounter(perSecond) {}
  PerSecondCounterRnd(const PerSecondCounterRnd&) = default;

  int Count(float time);
};

}  // namespace vistrello

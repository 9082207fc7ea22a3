// A layer's time line: how visible the layer is now (its fade level), which
// visibility state it is in, and how far its own clock has advanced.
//
// Three modes: 0 always visible; 1 an endless cycle invisible -> fading in ->
// visible -> fading out with (optionally random) phase lengths; 2 explicit
// ranges of slide-local time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "document/archive.h"
#include "params/media_param.h"
#include "params/scaled_param.h"

namespace vistrello {

class DS_TimeLineControl;

// One explicit visible range, in seconds of slide-local time:
// start <= fadeInEnd <= fadeOutStart <= end.
struct VisibleRange {
  float start = 0.0f;
  float end = 0.0f;
  float fadeInEnd = 0.0f;
  float fadeOutStart = 0.0f;
  friend bool operator==(const VisibleRange&, const VisibleRange&) = default;
};

// Ranges are kept ordered by `end`. Ranges with equal ends are all kept (a
// multiset): dropping one would silently change the record when it is written
// back.
struct VisibleRangeByEnd {
  bool operator()(const VisibleRange& a, const VisibleRange& b) const { return a.end < b.end; }
};

// A state of the visibility cycle (this class is the visible state).
class AnimationState {
 public:
  virtual ~AnimationState() = default;
  virtual float FadeLevel(float t) const;
  virtual void Enter(float t, const DS_TimeLineControl& timeLine);
  virtual int StateCode() const;

  float endTime = 0.0f;
};

class AnimationState_Invisible : public AnimationState {
 public:
  float FadeLevel(float t) const override;
  void Enter(float t, const DS_TimeLineControl& timeLine) override;
  int StateCode() const override;
};

class AnimationState_FadeIn : public AnimationState {
 public:
  float FadeLevel(float t) const override;
  void Enter(float t, const DS_TimeLineControl& timeLine) override;
  int StateCode() const override;

  float startTime = 0.0f;
};

class AnimationState_FadeOut : public AnimationState {
 public:
  float FadeLevel(float t) const override;
  void Enter(float t, const DS_TimeLineControl& timeLine) override;
  int StateCode() const override;

  float startTime = 0.0f;
};

// The state machine of mode 1 and the layer clock.
class StateCycle {
 public:
  StateCycle();
  StateCycle(const StateCycle&) = delete;
  StateCycle& operator=(const StateCycle&) = delete;

  void Reset();
  AnimationState& Current() const { return *cycle[current]; }
  // Moves to the next state (after fade-out comes invisible) and enters it.
  void Advance(float t, const DS_TimeLineControl& timeLine);

  float lastTime = 0.0f;
  float layerTime = 0.0f;
  // Invisible, fade-in, visible, fade-out, in this order.
  std::array<std::unique_ptr<AnimationState>, 4> cycle;
  std::size_t current = 0;
};

class DS_TimeLineControl : public DS_IOF_Item {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_TimeLineControl";

  DS_TimeLineControl();
  // Copies the settings (parameters, flags, ranges); the copy's cycle and
  // clock start in their reset state.
  DS_TimeLineControl(const DS_TimeLineControl& other);
  DS_TimeLineControl& operator=(const DS_TimeLineControl&) = delete;

  // The record's fields (the owner reads the class tag).
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  // The complete record, tag first.
  void Write(DS_IOF_Virtual& ar) const override;

  // Fade level 0..1 at the current time.
  float FadeLevel() const;
  // 0 visible, 1 invisible, 2 fading in, 3 fading out.
  int StateCode() const;
  // Length of one visible span, seconds.
  float VisibleSpan() const;
  // Advances the cycle (mode 1) and the layer clock to scene time `t` and
  // returns the layer clock. Called once per frame.
  float LayerTime(float t);
  // Back to the start of the cycle with the clock at 0 (a slide starts).
  void ResetStates();

  // Length of the invisible or visible phase, seconds (one crt::rand() when
  // the phase is random).
  float InvisiblePhaseLength() const;
  float VisiblePhaseLength() const;

  // The range in force at time t (nullptr when none).
  const VisibleRange* FindRange(float t) const;

  // Same stored settings and flags (the run-time state is not compared).
  bool SettingsEqual(const DS_TimeLineControl& other) const;

  MediaParamT<int> mode{0};
  MediaParamT<int> clockMode{0};
  MediaParamT<unsigned int> invisibleMin{100u};
  MediaParamT<unsigned int> invisibleMax{100u};
  MediaParamT<unsigned int> visibleMin{100u};
  MediaParamT<unsigned int> visibleMax{100u};
  bool randomInvisible = true;
  bool randomVisible = true;
  TimeParam fadeIn{50u};
  TimeParam fadeOut{50u};
  std::multiset<VisibleRange, VisibleRangeByEnd> ranges;
  float currentTime = 0.0f;
  std::unique_ptr<StateCycle> states;
};

}  // namespace vistrello

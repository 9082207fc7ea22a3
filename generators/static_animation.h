/*
 * Declares a rectangle generator that adds a frame clock and a play direction to its base.
 * UpdateGenerator picks the frame from them before Draw shows it.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// An animated picture in a fixed rectangle, played forwards or backwards.
class DS_StaticAnimation : public DS_SingleRectGN {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_StaticAnimation";
  // The constructor copies this into effectLink.stamp.
  static constexpr int kEffectNumber = 116;

  DS_StaticAnimation();
  DS_StaticAnimation(const DS_StaticAnimation& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  // Empty because the effect is named by effectLink, which the constructor fills.
  std::string_view EffectClassName() const override { return {}; }
  bool NeedsEffect() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;

  MediaSpeedParam frameClock{0.01f, 0.0f, 0u};
  // Any nonzero value plays backwards.
  MediaParamT<int> playBackwards{0};
};

}  // namespace vistrello

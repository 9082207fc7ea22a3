/*
 * Declares a rectangle generator whose motion comes from effect parameters. The clock is advanced
 * in UpdateGenerator and read in Draw, so a frame needs the two in that order.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// One picture in a rectangle that its effect makes sway.
class DS_Plant : public DS_SingleRectGN {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_Plant";

  DS_Plant() = default;
  DS_Plant(const DS_Plant& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  bool NeedsEffect() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;

  // Draw passes the accumulated phase, not the last step, as the effect's Time.
  MediaSpeedParam swayClock{0.02f, 0.0f, 0u};
  // This and the two magnitudes go to the effect in their scaled form.
  UINTSclaleTo<float> frequency{0.1f, 0.0f, 0u};
  UINTSclaleTo<float> wMagnitude{0.002f, 0.0f, 0u};
  UINTSclaleTo<float> bMagnitude{0.002f, 0.0f, 0u};
};

}  // namespace vistrello

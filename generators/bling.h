#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// Dabs that are rotating sparkles, growing and shrinking forever.
class DS_Bling : public DS_AirBrush {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_Bling";

  DS_Bling() = default;
  DS_Bling(const DS_Bling& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  bool NeedsEffect() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void AddDab(const D3DXVECTOR3& p) override;
  // Life and scale back to 0 and the grow/shrink processes; returns the cycle.
  float SetupBlingDab(GeneratorParticle& dab) const;
  // Starts the dab at a random point of its cycle.
  void RandomPhase(GeneratorParticle& dab) const;

  MediaSpeedParam blingSpeed{0.02f, 0.0f, 0u};
  TimeParam riseTime;
  TimeParam fallTime;
  MediaSpeedParam spinSpeed{0.02f, 0.0f, 0u};
  UINTSclaleTo<float> minScale{0.01f, 0.0f, 0u};
};

}  // namespace vistrello

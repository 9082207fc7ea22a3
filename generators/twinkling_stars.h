#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// Dabs that twinkle: now and then one flares up to 1.5 times its size.
class DS_TwinklingStars : public DS_AirBrush {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_TwinklingStars";

  DS_TwinklingStars() = default;
  DS_TwinklingStars(const DS_TwinklingStars& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void AddDab(const D3DXVECTOR3& p) override;
  // Gives a dab its random size, opacity and twinkle.
  static void SetupTwinkleDab(GeneratorParticle& dab);

  MediaSpeedParam twinkleSpeed{0.01f, 1.0f, 0u};
};

}  // namespace vistrello

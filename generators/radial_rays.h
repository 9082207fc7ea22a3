/*
 * Declares the fan's settings and the one piece of state it derives from them, rayRotation.
 * UpdateGenerator sets that matrix and WriteRays, called from Draw, starts the fan from it.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// A fan of rays around a point that turns, turns backwards or swings.
class DS_RadialRays : public DS_StaticGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_RadialRays";

  DS_RadialRays() = default;
  DS_RadialRays(const DS_RadialRays& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void WriteRays(DS_ParticlesObj& object);

  MediaParamT<unsigned int> rayLength{0u};
  MediaParamT<unsigned int> rayWidth{0u};
  MediaParamT<unsigned int> rayCount{0u};
  MediaParamT<int> imageIndex{0};
  MediaParamT<int> randomize{0};
  // Has an effect when randomize is nonzero; otherwise the shared generator is not reseeded.
  MediaParamT<unsigned int> raySeed{0u};
  // In its scaled form the smallest share of length, width and gap a random ray may get, so 1
  // means a regular fan.
  UINTSclaleTo<float> irregularity{-0.01f, 1.0f, 0u};
  MediaSpeedParam spinSpeed{0.02f, 0.0f, 0u};
  MediaParamT<int> spinMode{0};
  // In its scaled form the share of size or opacity that remains when the fade level is 0.
  UINTSclaleTo<float> fadeDepth{-0.01f, 1.0f, 0u};
  UINTSclaleTo<float> swingAmplitude{0.02f, 0.0f, 0u};
  D3DXMATRIX rayRotation = IdentityMatrix();
};

}  // namespace vistrello

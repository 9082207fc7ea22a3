// A noise-driven explosion: one sprite at the layer's position, coloured and
// shaped by its effect from two noise offsets that move on every second. The
// offsets come from the layer's seed, so every run shows the same shapes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "params/scaled_param.h"
#include "params/shaped_param.h"
#include "particles/stat_base_fx_ctrl.h"

namespace vistrello {

class DS_ExplosionConstructor : public DS_StatBaseFXCtrl {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_ExplosionConstructor";

  DS_ExplosionConstructor();
  DS_ExplosionConstructor(const DS_ExplosionConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  std::string_view EffectClassName() const override { return kClassName; }

  void ResetClocks() override;
  void LoadEffect() override;
  void SetEffectParameters(DS_ABRender* renderer) override;
  void UpdateParticle(Particle& p) override;

  // The next pair of noise offsets into noiseNext: drawn freely, or the next
  // pair of the seed's own sequence.
  void Reseed();
  // What the effect gets besides the textures and colours.
  struct Inputs {
    std::array<float, 4> noiseShift{};
    std::array<float, 2> time{};
    std::array<float, 2> phase3rd{};
    float phase1st = 0.0f;
  };
  // Moves the offsets on at each whole second of `localTime`, then the inputs.
  Inputs StepInputs();

  UINTSclaleTo<float> noiseA{-0.01f, 1.0f, 21u};
  UINTSclaleTo<float> noiseB{0.01f, 0.0f, 15u};
  UINTSclaleTo<float> noiseC{0.01f, 0.0f, 42u};
  MediaDirection drift;
  MediaSpeedParam driftSpeed{0.005f, 0.0f, 50u};
  MediaParamT<unsigned int> seed{0u};
  MediaParamT<int> randomNoise{0};
  MediaColor color2{0u};
  std::shared_ptr<gfx::Texture> gradientTexture;
  std::shared_ptr<gfx::Texture> noiseTexture;
  std::array<float, 2> noiseNow{};
  std::array<float, 2> noiseNext{};
  float nextReseed = 0.0f;
  std::uint32_t reseedCount = 1;
  // The seed's sequence, kept here instead of reseeding the process-wide
  // generator, whose sequence every other layer shares: the state after
  // reseedCount - 1 pairs.
  std::uint32_t seedState = 0;
};

}  // namespace vistrello

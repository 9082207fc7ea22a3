/*
 * Declares a particle layer drawn through an effect, with speed, rate, direction, size and timing
 * settings of its own; an archive carries it through Read and Write, and a render object drives it
 * through Attach, UpdateGenerator and Draw.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// Shooting stars: spinning heads with a glow that cross the region, leaving
// trails of fading sparks.
class DS_FallingStars : public DS_ParticleRctRgnGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FallingStars";

  DS_FallingStars();
  DS_FallingStars(const DS_FallingStars& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  // Makes DS_TexParticleGenerator::Attach resolve an effect for EffectClassName() even when the
  // layer's effect link has an empty name.
  bool NeedsEffect() const override { return true; }
  bool UsesSceneTexture() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void LaunchStar();
  void WriteStarQuads(DS_ParticlesObj& object);

  UINTSclaleTo<float> starSpeed{8.0f, 0.0f, 0u};
  PerSecondCounterRnd starRate;
  MediaDirection starDirection;
  MediaParamT<unsigned int> starSize{0u};
  UINTSclaleTo<float> glowSize{0.04f, 1.0f, 0u};
  TimeParam holdTime;
  TimeParam fadeInTime;
  TimeParam fadeOutTime;
};

}  // namespace vistrello

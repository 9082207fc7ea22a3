#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// Rockets flying out from a point and shedding sparks, with a glow.
class DS_Firework : public DS_ParticleOriginGenerator {
 public:
  // Rockets of one salvo at most (a salvo is also bounded by the list cap).
  static constexpr unsigned int kMaxSalvo = 4096;

  DS_Firework();
  DS_Firework(const DS_Firework& other) = default;

  std::string_view EffectClassName() const override { return "DS_FireworkSimple"; }
  bool NeedsEffect() const override { return true; }
  // The glow composite redraws the picture from the scene copy, whatever the
  // technique: without the copy it would black the picture out.
  bool UsesSceneTexture() const override { return true; }
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  virtual void LaunchRocket(GeneratorParticle& record, float seconds) = 0;
  void WriteFireworkQuads(DS_ParticlesObj& object);

  MediaParamT<unsigned int> rocketCount{0u};
  MediaParamT<unsigned int> sparkSize{0u};
  UINTSclaleTo<float> rocketSpeed{4.0f, 0.0f, 0u};
  UINTSclaleTo<float> glowSize{0.04f, 1.0f, 0u};
  UINTSclaleTo<float> rocketGravity{4.0f, 0.0f, 0u};
  bool armed = true;
  float nextLaunch = 0.0f;
};

class DS_FireworkSimple : public DS_Firework {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FireworkSimple";

  DS_FireworkSimple() = default;
  DS_FireworkSimple(const DS_FireworkSimple& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void LaunchRocket(GeneratorParticle& record, float seconds) override;
  void InitLaunched(GeneratorParticle& record, const GeneratorParticle& emitter) override;
};

}  // namespace vistrello

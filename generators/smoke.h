#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// Rotating puffs drifting from a point, growing, fading, pushed by wind.
class DS_Smoke : public DS_ParticleOriginGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_Smoke";

  DS_Smoke();
  DS_Smoke(const DS_Smoke& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  OriginPuff MakePuff() override;
  void WritePuffQuads(DS_ParticlesObj& object);

  UINTSclaleTo<float> wind{2.0f, -100.0f, 50u};
};

// The smoke draw: texture 0 the current frame of imageSet entry 0, batch 0
// drawn with the loaded effect or fixed-function.
void DrawSmokeBatch(DS_TexParticleGenerator& generator, DS_ABRender& renderer,
                    DS_ParticlesObj& object);

}  // namespace vistrello

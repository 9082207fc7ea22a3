// The glow family of effect-particle layers: particles drawn by a
// DS_GlowingObj, whose glow pass spreads a glow colour around them.
#pragma once

#include <cstdint>
#include <memory>

#include "params/scaled_param.h"
#include "params/shaped_param.h"
#include "particles/fx_particle_system.h"

namespace vistrello {

class DS_GlowEffectCtrl : public DS_FXParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_GlowEffectCtrl";

  DS_GlowEffectCtrl() = default;
  DS_GlowEffectCtrl(const DS_GlowEffectCtrl& other) = default;

  // A DS_GlowingObj driving a clone.
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;
  // The effect, then the glow shape (overlay image) and the sprite picture.
  void LoadEffect() override;
  void SetEffectParameters(DS_ABRender* /*renderer*/) override {}

  D3DCOLOR GlowColor() const override { return glowColor.value; }
  float GlowStrength() const override { return glowStrength.scaled; }
  std::shared_ptr<gfx::Texture> GlowTexture() const override { return glowTexture; }
  std::shared_ptr<gfx::Texture> SpriteTexture() const override { return spriteTexture; }

  // The record "DS_GlowEffectCtrl": tag, glow colour and strength, then the
  // effect-particle record.
  void ReadGlowRecord(DS_IOF_Virtual& ar);
  void WriteGlowRecord(DS_IOF_Virtual& ar) const;

  MediaColor glowColor{0u};
  UINTSclaleTo<float> glowStrength{0.01f, 0.0f, 100u};
  std::shared_ptr<gfx::Texture> glowTexture;
  std::shared_ptr<gfx::Texture> spriteTexture;
};

}  // namespace vistrello

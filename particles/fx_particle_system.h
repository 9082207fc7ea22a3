// The base of particle layers drawn through an effect instead of the plain
// sprite path: a particle-system control with an effect link. Its render
// objects (DS_FXObj, DS_GlowingObj) reach it through `effectControl`, an
// adapter that forwards their calls to this control.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "particles/particle_system.h"
#include "render/render_objects.h"
#include "resources/effect_user.h"
#include "resources/links.h"

namespace vistrello {

class DS_FXParticleSystemCtrl;

// What the effect-driven render objects call, forwarded to the control.
class FXParticleAdapter final : public GlowParticleControl {
 public:
  explicit FXParticleAdapter(DS_FXParticleSystemCtrl* owner_) : owner(owner_) {}

  float ImageAspect() const override;
  float SpriteSize() const override;
  float SizeScaleMin() const override;
  float SizeScaleMax() const override;
  void ResetForLife(Particle& particle) override;
  void InitParticle(Particle& particle) override;
  std::uint32_t SpriteCount() const override;
  std::uint32_t VisibleCount() const override;
  void ClockStep(float time) override;
  void AdvanceAnimation(float time) override;
  float AnimationPhase() const override;
  void UpdateParticle(Particle& particle) override;
  void UpdateAllParticles(std::span<const ParticleHandle> particles) override;
  float LocalTime() const override;
  D3DCOLOR ParticleColor(D3DCOLOR color) const override;
  bool FlipVertical() const override;
  bool FlipHorizontal() const override;
  bool AtlasAnimation() const override;
  std::uint32_t AtlasFrameCount() const override;
  float AtlasFrameRate() const override;
  std::uint32_t NextFrame(std::uint32_t frame) override;
  std::uint32_t BlendMode() const override;
  bool RedrawOnFrameChange() const override;
  void RecomputeArea() override;
  bool PointTest(float x, float y) const override;

  void LoadEffect() override;
  void SetEffectParameters(DS_ABRender* renderer) override;
  gfx::Effect* ParticleEffect() const override;

  D3DCOLOR GlowColor() const override;
  float GlowStrength() const override;
  float FadeLevel() const override;
  std::shared_ptr<gfx::Texture> GlowTexture() const override;
  std::shared_ptr<gfx::Texture> SpriteTexture() const override;

  DS_FXParticleSystemCtrl* owner;
};

class DS_FXParticleSystemCtrl : public DS_ParticleSystemCtrl, public EffectUser {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FXParticleSystemCtrl";

  DS_FXParticleSystemCtrl() = default;
  // The copy shares the loaded effect; its adapter drives the copy.
  DS_FXParticleSystemCtrl(const DS_FXParticleSystemCtrl& other);

  // Resolves `effectLink` through the current resource manager.
  virtual void LoadEffect();
  // Called by the render object: with the renderer before a draw, or with
  // null at the start of an update.
  virtual void SetEffectParameters(DS_ABRender* renderer) = 0;

  // Glow settings; only the glow family has them.
  virtual D3DCOLOR GlowColor() const { return 0; }
  virtual float GlowStrength() const { return 0.0f; }
  virtual std::shared_ptr<gfx::Texture> GlowTexture() const { return nullptr; }
  virtual std::shared_ptr<gfx::Texture> SpriteTexture() const { return nullptr; }

  // --- EffectUser ---
  const DS_FileLink3& UsedEffectLink() const override { return effectLink; }
  std::string_view EffectClassName() const override { return {}; }

  // The record "DS_FXParticleSystemCtrl": tag, effect link, sprite record.
  void ReadFXParticleRecord(DS_IOF_Virtual& ar);
  void WriteFXParticleRecord(DS_IOF_Virtual& ar) const;

  DS_HLSLEffectFile effectLink;
  std::shared_ptr<gfx::Effect> controlEffect;
  FXParticleAdapter effectControl{this};
};

}  // namespace vistrello

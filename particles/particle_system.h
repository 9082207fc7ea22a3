// The particle-system control: the base of every layer made of a fixed
// population of sprites. The sprites live in the DS_SpriteArrayObj the
// control's CreateRenderObject builds on a clone of the control; a particle
// never dies, its rule re-initialises it where it stands in the list.
//
// The shared rules below (reset, colour, twinkling, edge tests) are the pieces
// the concrete layers combine.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "render/sprite_array.h"
#include "scene/layer_base.h"

namespace vistrello {

class DS_ParticleSystemCtrl : public DS_BaseSpriteProp, public ParticleArrayControl {
 public:
  DS_ParticleSystemCtrl() = default;
  DS_ParticleSystemCtrl(const DS_ParticleSystemCtrl& other);
  ~DS_ParticleSystemCtrl() override;

  // A new control of the same class with the same parameters.
  virtual std::unique_ptr<DS_ParticleSystemCtrl> Clone() const = 0;

  // Resolves the sprite images through the current resource manager (turning
  // the pictures of an old record into links first) and builds the sprite
  // array on a clone.
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;

  // The five sprite factors under the names the particle rules use.
  float TwinkleRate() const { return twinkleRate; }

  // --- ParticleArrayControl ---
  float ImageAspect() const override { return imageAspect; }
  float SpriteSize() const override { return static_cast<float>(spriteSize.value); }
  float SizeScaleMin() const override { return sizeScaleMin; }
  float SizeScaleMax() const override { return sizeScaleMax; }
  void ResetForLife(Particle& particle) override;
  std::uint32_t SpriteCount() const override { return spriteCount.value; }
  void ClockStep(float time) override { DS_ViewObjCtrl::ClockStep(time); }
  void AdvanceAnimation(float time) override { animationSpeed.Advance(time); }
  float AnimationPhase() const override { return animationSpeed.phase; }
  float LocalTime() const override { return localTime; }
  bool FlipVertical() const override { return flipVertical.value != 0; }
  bool FlipHorizontal() const override { return flipHorizontal.value != 0; }
  bool AtlasAnimation() const override { return atlasAnimation; }
  std::uint32_t AtlasFrameCount() const override { return atlasFrameCount; }
  float AtlasFrameRate() const override { return atlasFrameRate; }
  using DS_BaseSpriteProp::NextFrame;
  std::uint32_t NextFrame(std::uint32_t frame) override {
    return static_cast<const DS_BaseSpriteProp&>(*this).NextFrame(frame);
  }
  std::uint32_t BlendMode() const override { return static_cast<std::uint32_t>(blendMode.value); }
  bool RedrawOnFrameChange() const override { return redrawOnFrameChange.value != 0; }
  void RecomputeArea() override { AreaFromFractions(); }
  bool PointTest(float x, float y) const override { return HitTest(x, y); }
  // Both bases declare these with the same signatures; one definition serves both.
  void InitParticle(Particle& /*particle*/) override {}
  void UpdateParticle(Particle& /*particle*/) override {}
  std::uint32_t VisibleCount() const override { return spriteCount.value; }
  D3DCOLOR ParticleColor(D3DCOLOR argb) const override {
    return DS_BaseSpriteProp::ParticleColor(argb);
  }

  // Height / width of the sprite picture, set on the clone from the resolved
  // image before its particles are made.
  float imageAspect = 1.0f;
};

// --- Shared rules ---

// A new life: timers and flags cleared, fade 1, a twinkle direction, colour.
void ResetParticle(Particle& p, const DS_ParticleSystemCtrl& c);
// Frees a particle from whatever an edge was doing with it: not held, no
// edge, not re-entering, hold clocks cleared. A particle that is initialised
// again starts free, or a drop whose fade-out ended stays held for good.
void ReleaseParticle(Particle& p);
// p.color from the control's colour (red in its low byte) and the opacity
// byte scaled by p.fade.
void UpdateParticleColor(Particle& p, const DS_ParticleSystemCtrl& c);
// UpdateParticleColor in two parts, for rules that colour many particles in
// one frame: the control's RGB bits (alpha 0) taken once, then per particle
// the colour for its fade, with the control's transparency as a float.
D3DCOLOR ParticleColorRGB(const DS_ParticleSystemCtrl& c);
inline D3DCOLOR ParticleColorWithFade(D3DCOLOR rgb, float transparency, float fade) {
  const float alpha = transparency * fade;
  // Truncation toward zero keeping the low byte; values outside the integer
  // range (never produced by fades in [0, 1]) give 0.
  std::uint32_t a = 0;
  if (alpha > -2147483648.0f && alpha < 2147483648.0f)
    a = static_cast<std::uint32_t>(static_cast<std::int32_t>(alpha)) & 0xFF;
  return (a << 24) | rgb;
}
// Moves p.fade by the twinkle rate between fadeMin and fadeMax, reversing at
// either end; below fadeMin the particle is re-initialised first when
// `respawn` is true.
void Twinkle(Particle& p, DS_ParticleSystemCtrl& c, bool respawn);

// Edge tests against the control's area, in pixels. The Exits tests use
// absolute half sizes (a mirrored sprite has a negative halfWidth); the
// Touches tests the signed ones.
inline bool ExitsLeft(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaLeft() > p.x + std::fabs(p.halfWidth);
}
inline bool ExitsRight(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaRight() < p.x - std::fabs(p.halfWidth);
}
inline bool ExitsTop(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaTop() > p.y + std::fabs(p.halfHeight);
}
inline bool ExitsBottom(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaBottom() < p.y - std::fabs(p.halfHeight);
}
inline bool TouchesLeft(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaLeft() > p.x - p.halfWidth;
}
inline bool TouchesRight(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaRight() < p.x + p.halfWidth;
}
inline bool TouchesTop(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaTop() > p.y - p.halfHeight;
}
inline bool TouchesBottom(const DS_ViewObjCtrl& c, const EdgeProbe& p) {
  return c.AreaBottom() < p.y + p.halfHeight;
}

// The probe of a particle.
inline EdgeProbe ProbeOf(const Particle& p) {
  return EdgeProbe{p.position.x, p.position.y, p.halfWidth, p.halfHeight};
}

// Gives the four bounds (top, bottom, left, right) their sides and the edge
// tests of `c`'s area.
void SetBoundTests(DS_BoundControl (&bounds)[4], const DS_ViewObjCtrl& c);

// Whether a fresh crt::rand() value is odd.
bool RandomOdd();

}  // namespace vistrello

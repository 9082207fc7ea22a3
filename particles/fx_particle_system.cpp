/*
 * Connects effect-drawn particle layers to their render objects and keeps the part of the layer's
 * record that names the effect. A render object calls the adapter, which passes the call on to the
 * control it was built with, so the state stays in the control. Copying a control shares the
 * loaded effect, but the adapter is left out of the initialiser list, so its default initialiser
 * binds it to the new control and not to the source. Reading a record fills in the link only;
 * LoadEffect turns the link into an effect.
 */
#include "particles/fx_particle_system.h"

#include "params/param_io.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

// ---------------------------------------------------------------------------
// FXParticleAdapter: every call goes to the control.

float FXParticleAdapter::ImageAspect() const { return owner->ImageAspect(); }
float FXParticleAdapter::SpriteSize() const { return owner->SpriteSize(); }
float FXParticleAdapter::SizeScaleMin() const { return owner->SizeScaleMin(); }
float FXParticleAdapter::SizeScaleMax() const { return owner->SizeScaleMax(); }
void FXParticleAdapter::ResetForLife(Particle& particle) { owner->ResetForLife(particle); }
void FXParticleAdapter::InitParticle(Particle& particle) {
  // The cast views the same control as a ParticleArrayControl; the particle goes on by reference
  // and is changed in place.
  static_cast<ParticleArrayControl*>(owner)->InitParticle(particle);
}
std::uint32_t FXParticleAdapter::SpriteCount() const { return owner->SpriteCount(); }
std::uint32_t FXParticleAdapter::VisibleCount() const {
  return static_cast<const ParticleArrayControl*>(owner)->VisibleCount();
}
void FXParticleAdapter::ClockStep(float time) {
  static_cast<ParticleArrayControl*>(owner)->ClockStep(time);
}
void FXParticleAdapter::AdvanceAnimation(float time) { owner->AdvanceAnimation(time); }
float FXParticleAdapter::AnimationPhase() const { return owner->AnimationPhase(); }
void FXParticleAdapter::UpdateParticle(Particle& particle) {
  static_cast<ParticleArrayControl*>(owner)->UpdateParticle(particle);
}
void FXParticleAdapter::UpdateAllParticles(std::span<const ParticleHandle> particles) {
  static_cast<ParticleArrayControl*>(owner)->UpdateAllParticles(particles);
}
float FXParticleAdapter::LocalTime() const { return owner->LocalTime(); }
D3DCOLOR FXParticleAdapter::ParticleColor(D3DCOLOR color) const {
  return static_cast<const ParticleArrayControl*>(owner)->ParticleColor(color);
}
bool FXParticleAdapter::FlipVertical() const { return owner->FlipVertical(); }
bool FXParticleAdapter::FlipHorizontal() const { return owner->FlipHorizontal(); }
bool FXParticleAdapter::AtlasAnimation() const { return owner->AtlasAnimation(); }
std::uint32_t FXParticleAdapter::AtlasFrameCount() const { return owner->AtlasFrameCount(); }
float FXParticleAdapter::AtlasFrameRate() const { return owner->AtlasFrameRate(); }
std::uint32_t FXParticleAdapter::NextFrame(std::uint32_t frame) {
  return static_cast<ParticleArrayControl*>(owner)->NextFrame(frame);
}
std::uint32_t FXParticleAdapter::BlendMode() const { return owner->BlendMode(); }
bool FXParticleAdapter::RedrawOnFrameChange() const { return owner->RedrawOnFrameChange(); }
void FXParticleAdapter::RecomputeArea() { owner->RecomputeArea(); }
bool FXParticleAdapter::PointTest(float x, float y) const { return owner->PointTest(x, y); }
void FXParticleAdapter::LoadEffect() { owner->LoadEffect(); }
void FXParticleAdapter::SetEffectParameters(DS_ABRender* renderer) {
  owner->SetEffectParameters(renderer);
}
// Lends a plain pointer: it is null until LoadEffect has resolved an effect, and a later
// LoadEffect can release what it points to, so fetch it again after a reload.
gfx::Effect* FXParticleAdapter::ParticleEffect() const { return owner->controlEffect.get(); }
D3DCOLOR FXParticleAdapter::GlowColor() const { return owner->GlowColor(); }
float FXParticleAdapter::GlowStrength() const { return owner->GlowStrength(); }
// The fade belongs to the control's time line, which has to exist when this is called.
float FXParticleAdapter::FadeLevel() const { return owner->timeLine->FadeLevel(); }
std::shared_ptr<gfx::Texture> FXParticleAdapter::GlowTexture() const {
  return owner->GlowTexture();
}
std::shared_ptr<gfx::Texture> FXParticleAdapter::SpriteTexture() const {
  return owner->SpriteTexture();
}

// ---------------------------------------------------------------------------

DS_FXParticleSystemCtrl::DS_FXParticleSystemCtrl(const DS_FXParticleSystemCtrl& other)
    : DS_ParticleSystemCtrl(other),
      EffectUser(),
      effectLink(other.effectLink),
      controlEffect(other.controlEffect) {}

// Drops the old effect before looking for a manager, so a call without one leaves the control with
// no effect and not with a stale one.
void DS_FXParticleSystemCtrl::LoadEffect() {
  controlEffect.reset();
  // The manager is looked up on each call. EffectClassName is virtual, so a derived layer can pass
  // its own class name along with the link.
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr)
    controlEffect = manager->ResolveEffect(effectLink, EffectClassName());
}

void DS_FXParticleSystemCtrl::ReadFXParticleRecord(DS_IOF_Virtual& ar) {
  // One layout serves every version, so the number is ignored.
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadLink(ar, effectLink, "effectLink");
    ReadSpritePropRecord(ar);
  });
}

// Keep the link ahead of the sprite record, the order in which ReadFXParticleRecord takes them.
void DS_FXParticleSystemCtrl::WriteFXParticleRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteLink(ar, effectLink, "effectLink");
  WriteSpritePropRecord(ar);
  ar.EndRecord();
}

}  // namespace vistrello

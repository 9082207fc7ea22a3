/*
 * Builds the render object of a glow layer, loads its two textures and stores its glow settings.
 * The render object owns a clone and reaches it through the clone's own adapter, so it holds no
 * pointer to the original control.
 */
#include "particles/glow_effect_ctrl.h"

#include <utility>

#include "params/param_io.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

std::unique_ptr<DS_ABObj> DS_GlowEffectCtrl::CreateRenderObject() const {
  std::unique_ptr<DS_ParticleSystemCtrl> cloned = Clone();
  // Taken before ownership moves on. The cast is unchecked, so Clone has to return a glow control.
  auto* clone = static_cast<DS_GlowEffectCtrl*>(cloned.get());
  std::unique_ptr<DS_ABObj_Constructor> owned(cloned.release());
  return std::make_unique<DS_GlowingObj>(std::move(owned), clone->effectControl,
                                         clone->spriteCount);
}

void DS_GlowEffectCtrl::LoadEffect() {
  DS_FXParticleSystemCtrl::LoadEffect();
  // Both textures are cleared first, so a missing manager or an empty image name leaves null and
  // not the previous picture.
  glowTexture.reset();
  spriteTexture.reset();
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager == nullptr) return;
  if (!overlayImage.name.empty())
    glowTexture = manager->ResolveImage(overlayImage).CurrentTexture();
  if (!spriteImage.name.empty())
    spriteTexture = manager->ResolveImage(spriteImage).CurrentTexture();
}

void DS_GlowEffectCtrl::ReadGlowRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadColorValue(ar, glowColor, "glowColor", Primitive32::kInt, ParamStore::kAssign);
    ReadParam32(ar, glowStrength, "glowStrength", Primitive32::kUInt, ParamStore::kSetValue);
    // The effect-particle record is nested last, as in WriteGlowRecord.
    ReadFXParticleRecord(ar);
  });
}

void DS_GlowEffectCtrl::WriteGlowRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteColorValue(ar, glowColor, "glowColor", Primitive32::kInt);
  WriteParam32(ar, glowStrength, "glowStrength", Primitive32::kUInt);
  WriteFXParticleRecord(ar);
  ar.EndRecord();
}

}  // namespace vistrello

/*
 * Blends a tinted light with the scene texture through a shader technique picked by number. Draw
 * asks BlendColor for the tint and the pulsing alpha, binds the mask and the scene, and then draws
 * the picture quad itself instead of going through DrawOverPicture. Read and Write must keep the
 * same field order, with the shared FX record last.
 */
#include "effects/light_fx_ii.h"

#include <cmath>

#include "effects/fx_helpers.h"
#include "lights/light_base.h"
#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

DS_LightFX_II::DS_LightFX_II() {
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

void DS_LightFX_II::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, brightness, "brightness", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, flicker, "flicker", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, blendKind, "blendKind", Primitive32::kULong, ParamStore::kAssign);
  ReadColorValue(ar, tint, "tint", Primitive32::kInt, ParamStore::kAssign);
  ReadFXRecord(ar);
}

void DS_LightFX_II::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, brightness, "brightness", Primitive32::kUInt);
  WriteParam32(ar, flicker, "flicker", Primitive32::kULong);
  WriteParam32(ar, blendKind, "blendKind", Primitive32::kULong);
  WriteColorValue(ar, tint, "tint", Primitive32::kInt);
  WriteFXRecord(ar);
  ar.EndRecord();
}

void DS_LightFX_II::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  DS_FX_Constructor::AttachEffect(slot);
  Subdivide(2, 2);
  UpdateGeometry();
}

// The flicker numbers differ from those of DS_LightFX: here 1 is the smooth wave, 2 the blink and
// 3 the noise, while 0 or an unknown number leaves q at 1 for a steady light. With mode 1, phase
// 0, full fade and a scaled brightness of 0.5, the alpha is 0.5 x 1 x 0.5 = 0.25.
std::array<float, 4> DS_LightFX_II::BlendColor() const {
  const float p = speed.phase;
  float q = 1.0f;
  switch (flicker.value) {
    case 1:
      q = (std::sin(p * 0.2f) + 1.0f) * 0.5f;
      break;
    case 2:
      q = (std::sin(p * 0.2f) + 1.0f) * 0.5f > 0.5f ? 1.0f : 0.0f;
      break;
    case 3:
      q = (FractalNoise1D(p * 10.0f, 75.0f, 0.5f, 2) + 1.0f) * 0.5f;
      break;
    default:
      break;
  }
  const std::array<float, 3> rgb = ColorRgb(tint.value);
  return {rgb[0], rgb[1], rgb[2], brightness.scaled * timeLine->FadeLevel() * q};
}

const char* DS_LightFX_II::Technique() const {
  static constexpr const char* kTechniques[] = {"Blend_Normal", "Blend_Screen", "PS_ColorDodge",
                                                "Blend_Sum"};
  // The range check keeps a number read from a document from indexing outside the table.
  return blendKind.value >= 0 && blendKind.value < 4 ? kTechniques[blendKind.value] : nullptr;
}

void DS_LightFX_II::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  const std::array<float, 4> colour = BlendColor();
  effect->SetFloatArray("BlendColor", colour.data(), colour.size());
  effect->SetTexture("Texture2", MaskTexture());
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  effect->SetTexture("Texture1", scene != nullptr ? *scene : nullptr);
  // An unknown blend kind sets no technique here, and the draw still goes ahead.
  if (const char* technique = Technique(); technique != nullptr) effect->SetTechnique(technique);
  renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect);
}

}  // namespace vistrello

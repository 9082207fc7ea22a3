/*
 * Turns the current speed phase into a light strength and hands it to the effect as "multiplier"
 * just before the picture is drawn over. Read and Write take the light's own fields first and the
 * shared FX record last, so the two must change together.
 */
#include "effects/light_fx.h"

#include <cmath>

#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

DS_LightFX::DS_LightFX() {
  speed.SetValue(40u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

void DS_LightFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, brightness, "brightness", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, flicker, "flicker", Primitive32::kULong, ParamStore::kAssign);
  ReadFXRecord(ar);
}

void DS_LightFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, brightness, "brightness", Primitive32::kUInt);
  WriteParam32(ar, flicker, "flicker", Primitive32::kULong);
  WriteFXRecord(ar);
  ar.EndRecord();
}

float DS_LightFX::Multiplier() const {
  const float p = speed.phase;
  float a = 0.0f;
  if (flicker.value >= 2) {
    a = (FractalNoise1D(p * 10.0f, 75.0f, 0.5f, 2) + 1.0f) * 0.5f;
  } else {
    a = (std::sin(p * 0.2f) + 1.0f) * 0.5f;
    // Blinking thresholds the same sine wave. At phase 0 the wave gives exactly 0.5, which is not
    // above 0.5, so the light starts dark.
    if (flicker.value == 1) a = a > 0.5f ? 1.0f : 0.0f;
  }
  return timeLine->FadeLevel() * brightness.scaled * a;
}

void DS_LightFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  effect->SetFloat("multiplier", Multiplier());
  DrawOverPicture(renderer);
}

}  // namespace vistrello

/*
 * Pulses the picture by turning the speed phase into one signed amplitude and passing it to the
 * effect with the centre. Update computes the amplitude and stores it, and Draw only reads it, so
 * Update has to run first in a frame. Read and Write handle this layer's own three fields and then
 * the shared central record.
 */
#include "effects/expand_fx.h"

#include <array>
#include <cmath>

#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

DS_ExpandFX::DS_ExpandFX() {
  speed.SetScale(0.02f, 0.0f);
  speed.SetValue(50u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

// The version is ignored because version 1 is the only layout; the fields are taken in the order
// Write emits them.
void DS_ExpandFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, outAmplitude, "outAmplitude", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, inAmplitude, "inAmplitude", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, waveform, "waveform", Primitive32::kULong, ParamStore::kAssign);
  ReadCentralRecord(ar);
}

void DS_ExpandFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, outAmplitude, "outAmplitude", Primitive32::kUInt);
  WriteParam32(ar, inAmplitude, "inAmplitude", Primitive32::kUInt);
  WriteParam32(ar, waveform, "waveform", Primitive32::kULong);
  WriteCentralRecord(ar);
  ar.EndRecord();
}

void DS_ExpandFX::Update(float time) {
  speed.Advance(time);
  const float p = speed.phase;
  const float a = outAmplitude.scaled, b = inAmplitude.scaled;
  float d = 0.0f;
  if (waveform.value != 0) {
    d = std::sin(p);
  } else {
    // Triangle wave: the phase becomes a fraction of a turn, folded at one half. Phase 0 gives -1,
    // a quarter turn 0, half a turn 1 and three quarters 0 again. Using floor keeps the fraction
    // in range for a negative phase too.
    const float turns = p / (2.0f * D3DX_PI);
    float u = turns - std::floor(turns);
    if (u > 0.5f) u = 1.0f - u;
    d = (u - 0.25f) * 4.0f;
  }
  // Maps d from -1..1 onto -b..a, then fades it. With a = 0.25 and b = 0.1, d = 1 gives 0.25 and d
  // = -1 gives -0.1.
  amplitude = timeLine->FadeLevel() * (d * (a + b) / 2.0f + (a - b) / 2.0f);
}

void DS_ExpandFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  // The sign picks the slot and the other stays 0, so -0.1 is sent as {0, 0.1}.
  const std::array<float, 2> amp = amplitude > 0.0f
                                       ? std::array<float, 2>{amplitude, 0.0f}
                                       : std::array<float, 2>{0.0f, std::fabs(amplitude)};
  effect->SetFloatArray("amplitude", amp.data(), amp.size());
  const std::array<float, 2> c = CenterFraction();
  effect->SetFloatArray("center", c.data(), c.size());
  DrawOverPicture(renderer);
}

}  // namespace vistrello

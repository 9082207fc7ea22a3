/*
 * Feeds the ripple shader from the layer's parameters: the centre, a scale derived from the
 * wavelength and picture shape, and a time that runs forwards or backwards. The values are worked
 * out afresh in each Draw, so nothing derived is stored in between.
 */
#include "effects/radial_wave_fx.h"

#include <array>

#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

DS_RadialWaveFX::DS_RadialWaveFX() {
  speed.SetValue(50u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

void DS_RadialWaveFX::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  // Version 1 records hold none of these four fields, so reading them would take bytes that belong
  // to the central record. The members keep the values they had.
  if (version > 1) {
    ReadParam32(ar, waveAmplitude, "waveAmplitude", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, frequency, "frequency", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, wavelength, "wavelength", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, waveDirection, "waveDirection", Primitive32::kULong, ParamStore::kAssign);
  }
  ReadCentralRecord(ar);
}

void DS_RadialWaveFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, waveAmplitude, "waveAmplitude", Primitive32::kUInt);
  WriteParam32(ar, frequency, "frequency", Primitive32::kUInt);
  WriteParam32(ar, wavelength, "wavelength", Primitive32::kUInt);
  WriteParam32(ar, waveDirection, "waveDirection", Primitive32::kULong);
  WriteCentralRecord(ar);
  ar.EndRecord();
}

void DS_RadialWaveFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  const std::uint32_t pw = PictureWidthOf(renderer), ph = PictureHeightOf(renderer);
  const float l = wavelength.scaled;
  // A picture without width is treated as square.
  const float heightPerWidth = pw != 0 ? static_cast<float>(ph) / static_cast<float>(pw) : 1.0f;
  // At 1920 x 1080 a scaled wavelength of 25 gives 75 / 25 x 0.5625 = 1.6875; a longer wavelength
  // gives a smaller factor.
  const std::array<float, 2> bgScale{1.0f, l != 0.0f ? (75.0f / l) * heightPerWidth : 0.0f};
  effect->SetFloatArray("bg_scale_factor", bgScale.data(), bgScale.size());
  const std::array<float, 2> c = CenterFraction();
  effect->SetFloatArray("center", c.data(), c.size());
  // The shader gets the reciprocal: a scaled 0.001 becomes 1000, so raising the parameter lowers
  // this input.
  effect->SetFloat("frequency", 1.0f / frequency.scaled);
  effect->SetFloat("amplitude", timeLine->FadeLevel() * waveAmplitude.scaled);
  effect->SetFloat("time", speed.phase * (waveDirection.value != 0 ? 0.08f : -0.08f));
  DrawOverPicture(renderer);
}

}  // namespace vistrello

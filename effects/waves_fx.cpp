/*
 * Draws straight waves across the picture by passing two directions, a frequency, an amplitude and
 * a time to the effect. The directions are cached: Bind registers OnDirections on both travelAngle
 * and displaceAlong and runs it once, so Draw only reads the results.
 */
#include "effects/waves_fx.h"

#include <cmath>

#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

DS_WavesFX::DS_WavesFX() {
  speed.SetValue(25u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
  Bind();
}

// The bindings and both directions are left out of the list, as Bind sets them up for the new
// object; other new members must be added here.
DS_WavesFX::DS_WavesFX(const DS_WavesFX& other)
    : DS_FX_Constructor(other),
      swell(other.swell),
      waveSpacing(other.waveSpacing),
      travelAngle(other.travelAngle),
      displaceAlong(other.displaceAlong) {
  Bind();
}

DS_WavesFX::~DS_WavesFX() = default;

void DS_WavesFX::Bind() {
  bindings.SetOwner(this);
  AttachFunction2(bindings, travelAngle, &DS_WavesFX::OnDirections);
  AttachFunction2(bindings, displaceAlong, &DS_WavesFX::OnDirections);
  OnDirections();
}

void DS_WavesFX::OnDirections() {
  const float a = static_cast<float>(travelAngle.value % 360u) * D3DX_PI / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  travelDirection = {c, -s};
  // Zero displaces at right angles to the travel, any other value exactly against travelDirection.
  // At 90 degrees the travel is (0, -1) and the displacement (1, 0) or (0, 1).
  displaceDirection =
      displaceAlong.value == 0 ? std::array<float, 2>{s, c} : std::array<float, 2>{-c, s};
}

void DS_WavesFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, swell, "swell", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, waveSpacing, "waveSpacing", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, travelAngle, "travelAngle", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, displaceAlong, "displaceAlong", Primitive32::kULong, ParamStore::kAssign);
  ReadFXRecord(ar);
}

void DS_WavesFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, swell, "swell", Primitive32::kUInt);
  WriteParam32(ar, waveSpacing, "waveSpacing", Primitive32::kUInt);
  WriteParam32(ar, travelAngle, "travelAngle", Primitive32::kUInt);
  WriteParam32(ar, displaceAlong, "displaceAlong", Primitive32::kULong);
  WriteFXRecord(ar);
  ar.EndRecord();
}

void DS_WavesFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  const std::array<float, 2> along{-travelDirection[0], -travelDirection[1]};
  effect->SetFloatArray("direction", along.data(), along.size());
  effect->SetFloatArray("direction_n", displaceDirection.data(), displaceDirection.size());
  // The scaled spacing must not be zero; 0.025 gives a frequency of 40.
  effect->SetFloat("frequency", 1.0f / waveSpacing.scaled);
  // The fade level scales the height, so the waves flatten out as it falls to zero. timeLine must
  // be set by now.
  effect->SetFloat("amplitude", timeLine->FadeLevel() * swell.scaled);
  effect->SetFloat("time", speed.phase * 0.08f);
  DrawOverPicture(renderer);
}

}  // namespace vistrello

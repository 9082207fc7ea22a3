/*
 * Moves the picture to and fro along a direction, with separate reaches for the two ways. Update
 * advances the phase and stores the finished displacement, and Draw only uploads it, so Update has
 * to run first for a new position to show.
 */
#include "effects/move_fx.h"

#include <cmath>

#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

DS_MoveFX::DS_MoveFX() {
  speed.SetScale(0.02f, 0.0f);
  speed.SetValue(50u);
  strength.SetScale(0.0002f, 0.0f);
  strength.SetValue(50u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

void DS_MoveFX::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, motion, "motion", Primitive32::kULong, ParamStore::kAssign);
  if (version > 1)
    ReadParam32(ar, backStrength, "backStrength", Primitive32::kUInt, ParamStore::kSetValue);
  ReadDirectionRecord(ar);
  // Old records move equally far both ways.
  if (version <= 1) {
    // Runs after ReadDirectionRecord because this method does not read the strength itself. Scale
    // and offset are copied before the value, as in the constructor.
    backStrength.SetScale(strength.scale, strength.offset);
    backStrength.SetValue(strength.value);
  }
}

void DS_MoveFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, motion, "motion", Primitive32::kULong);
  WriteParam32(ar, backStrength, "backStrength", Primitive32::kUInt);
  WriteDirectionRecord(ar);
  ar.EndRecord();
}

void DS_MoveFX::Update(float time) {
  speed.Advance(time);
  const float p = speed.phase;
  const float a = strength.scaled, b = backStrength.scaled;
  const float c = motion.value == 1 ? FractalNoise1D(p * 50.0f, 75.0f, 0.5f, 1) : std::sin(p);
  // Maps the wave c from -1..1 onto b..-a. With a = 0.01 and b = 0.004, c = 1 gives -0.01, c = -1
  // gives 0.004 and c = 0 gives the midpoint -0.003.
  const float e = -(c * (a + b) / 2.0f + (a - b) / 2.0f);
  const float fade = timeLine->FadeLevel();
  displacement = {fade * e * direction.x, fade * e * direction.y};
}

void DS_MoveFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  effect->SetFloatArray("Direction", displacement.data(), displacement.size());
  DrawOverPicture(renderer);
}

}  // namespace vistrello

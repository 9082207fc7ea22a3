/*
 * Swings an angle between two limits as the phase advances and hands it to the effect. Update
 * stores the result in bendAngle, and Draw scales it by the fade level and sends it with the
 * centre and the bend amount. Between updates Draw therefore repeats the last angle.
 */
#include "effects/bend_fx.h"

#include <array>
#include <cmath>

#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

DS_BendFX::DS_BendFX() { speed.SetScale(0.02f, 0.0f); }

void DS_BendFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  // The class tag has been consumed before this call, while Write emits it itself. The field order
  // is the record layout and must match Write, with the central record last.
  ReadParam32(ar, forwardAngle, "forwardAngle", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, backAngle, "backAngle", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, bend, "bend", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, motion, "motion", Primitive32::kULong, ParamStore::kAssign);
  ReadCentralRecord(ar);
}

void DS_BendFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, forwardAngle, "forwardAngle", Primitive32::kUInt);
  WriteParam32(ar, backAngle, "backAngle", Primitive32::kUInt);
  WriteParam32(ar, bend, "bend", Primitive32::kUInt);
  WriteParam32(ar, motion, "motion", Primitive32::kULong);
  WriteCentralRecord(ar);
  ar.EndRecord();
}

void DS_BendFX::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  DS_FX_Constructor::AttachEffect(slot);
  Subdivide(2, 2);
  UpdateGeometry();
}

void DS_BendFX::Update(float time) {
  speed.Advance(time);
  const float p = speed.phase;
  const float a = forwardAngle.scaled, b = backAngle.scaled;
  // The sine carries e from -b to a around the midpoint (a - b) / 2. With forwardAngle 100 and
  // backAngle 50, a is 0.2 and b is 0.1, so e runs between 0.2 and -0.1.
  const float e = std::sin(p) * (a + b) / 2.0f + (a - b) / 2.0f;
  // With motion 1 the noise multiplies e by a factor between 0 and 2, so the angle can reach twice
  // the set limit; other values give the plain swing.
  bendAngle = motion.value == 1 ? e + e * std::sin(FractalNoise1D(p * 50.0f, 75.0f, 0.5f, 3)) : e;
}

void DS_BendFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  SetScale4(renderer);
  const std::array<float, 2> c = CenterFraction();
  effect->SetFloatArray("Center", c.data(), c.size());
  effect->SetFloat("Angle", timeLine->FadeLevel() * bendAngle);
  effect->SetFloat("Bend", bend.scaled);
  DrawQuadArea(renderer);
}

}  // namespace vistrello

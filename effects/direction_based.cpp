/*
 * Keeps a unit vector in step with an angle in degrees for derived effects. Bind connects the
 * angle to OnAngle and runs it once, so the vector is valid straight after construction or
 * copying.
 */
#include "effects/direction_based.h"

#include <cmath>

#include "params/param_io.h"

namespace vistrello {

DS_DirectionBased::DS_DirectionBased() { Bind(); }

DS_DirectionBased::DS_DirectionBased(const DS_DirectionBased& other)
    : DS_FX_Constructor(other), strength(other.strength), directionAngle(other.directionAngle) {
  // angleBinding is left out of the copy and bound afresh, since a callback must reach this object
  // and not the source.
  Bind();
}

// The binding leaves directionAngle with angleBinding, destroyed first.
DS_DirectionBased::~DS_DirectionBased() = default;

void DS_DirectionBased::Bind() {
  angleBinding.SetOwner(this);
  AttachFunction2(angleBinding, directionAngle, &DS_DirectionBased::OnAngle);
  OnAngle();
}

void DS_DirectionBased::OnAngle() {
  // Whole turns are removed first: 450 becomes 90, giving (0, -1), which is up because screen y
  // grows downwards.
  const float a = static_cast<float>(directionAngle.value % 360u) * D3DX_PI / 180.0f;
  direction = D3DXVECTOR4{std::cos(a), -std::sin(a), 0.0f, 0.0f};
}

void DS_DirectionBased::ReadDirectionRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadParam32(ar, strength, "strength", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, directionAngle, "directionAngle", Primitive32::kUInt, ParamStore::kAssign);
    ReadFXRecord(ar);
  });
}

void DS_DirectionBased::WriteDirectionRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, strength, "strength", Primitive32::kUInt);
  WriteParam32(ar, directionAngle, "directionAngle", Primitive32::kUInt);
  WriteFXRecord(ar);
  ar.EndRecord();
}

}  // namespace vistrello

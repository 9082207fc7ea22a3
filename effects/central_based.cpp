/*
 * Holds a centre point in scene pixels for derived effects, stores it in a nested record ahead of
 * the general effect record, and converts it to scene fractions for drawing.
 */
#include "effects/central_based.h"

#include "effects/fx_helpers.h"
#include "params/param_io.h"
#include "scene/scene_size.h"

namespace vistrello {

// The scene size is taken at construction; a later change of size does not move the centre.
DS_CentralBased::DS_CentralBased() {
  center.value = D3DXVECTOR3{sceneWidth / 2.0f, sceneHeight / 2.0f, 0.0f};
}

void DS_CentralBased::ReadCentralRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadVectorParam(ar, center, "center", ParamStore::kAssign);
    ReadFXRecord(ar);
  });
}

void DS_CentralBased::WriteCentralRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteVectorParam(ar, center, "center");
  WriteFXRecord(ar);
  ar.EndRecord();
}

std::array<float, 2> DS_CentralBased::CenterFraction() const {
  return SceneFraction(center.value.x, center.value.y);
}

}  // namespace vistrello

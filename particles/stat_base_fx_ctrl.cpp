/*
 * Creates the render object of a layer that is a single placed sprite, and reads and writes that
 * layer's nested record. The reader and the writer must keep the same field order and nesting,
 * with the effect-particle record innermost.
 */
#include "particles/stat_base_fx_ctrl.h"

#include <utility>

#include "params/param_io.h"
#include "scene/scene_size.h"

namespace vistrello {

DS_StatBaseFXCtrl::DS_StatBaseFXCtrl() {
  position.value = D3DXVECTOR3{sceneWidth * 0.5f, sceneHeight * 0.5f, 0.0f};
}

std::unique_ptr<DS_ABObj> DS_StatBaseFXCtrl::CreateRenderObject() const {
  std::unique_ptr<DS_ParticleSystemCtrl> cloned = Clone();
  auto* clone = static_cast<DS_StatBaseFXCtrl*>(cloned.get());
  // Ownership changes to the constructor base type that DS_FXObj takes. The typed pointer from the
  // cast above still refers to the same object, and Clone must therefore return a class derived
  // from this one.
  std::unique_ptr<DS_ABObj_Constructor> owned(cloned.release());
  return std::make_unique<DS_FXObj>(std::move(owned), clone->effectControl, clone->spriteCount);
}

void DS_StatBaseFXCtrl::ReadStatBaseRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t version) {
    ReadVectorParam(ar, position, "position", ParamStore::kAssign);
    // Version 1 records hold no size, so width and height keep the values they had before reading.
    if (version > 1) {
      ReadParam32(ar, width, "width", Primitive32::kUInt, ParamStore::kAssign);
      ReadParam32(ar, height, "height", Primitive32::kUInt, ParamStore::kAssign);
    }
    ReadMemberRecord(ar, "", kBaseLevelName,
                     [&](std::int32_t /*baseVersion*/) { ReadFXParticleRecord(ar); });
  });
}

void DS_StatBaseFXCtrl::WriteStatBaseRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteVectorParam(ar, position, "position");
  WriteParam32(ar, width, "width", Primitive32::kUInt);
  WriteParam32(ar, height, "height", Primitive32::kUInt);
  ar.BeginRecord(kBaseLevelName, kBaseLevelVersion);
  WriteFXParticleRecord(ar);
  ar.EndRecord();
  ar.EndRecord();
}

}  // namespace vistrello

// The static family of effect-driven particle layers: one sprite placed at a
// position and drawn through the layer's effect by a DS_FXObj (explosions and
// the text layers). Its record level sits on a field-less "DS_BaseFXCtrl"
// level above the effect-particle record.
#pragma once

#include <cstdint>
#include <memory>

#include "particles/fx_particle_system.h"

namespace vistrello {

class DS_StatBaseFXCtrl : public DS_FXParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_StatBaseFXCtrl";
  static constexpr const char* kBaseLevelName = "DS_BaseFXCtrl";
  static constexpr std::int32_t kBaseLevelVersion = 1;

  // The position starts in the middle of the scene.
  DS_StatBaseFXCtrl();
  DS_StatBaseFXCtrl(const DS_StatBaseFXCtrl& other) = default;

  // A DS_FXObj driving a clone.
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;

  // The record "DS_StatBaseFXCtrl" (tag, position, width and height, then the
  // "DS_BaseFXCtrl" level with the effect-particle record inside).
  void ReadStatBaseRecord(DS_IOF_Virtual& ar);
  void WriteStatBaseRecord(DS_IOF_Virtual& ar) const;

  MediaParamT<D3DXVECTOR3> position{D3DXVECTOR3{0.0f, 0.0f, 0.0f}};
  // The layer's size in pixels (the text layers' canvas); the explosion does
  // not use them.
  MediaParamT<unsigned int> width{0u};
  MediaParamT<unsigned int> height{0u};
};

}  // namespace vistrello

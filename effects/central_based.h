// The base of the effects that act about a centre point in scene pixels.
#pragma once

#include <array>
#include <cstdint>

#include "effects/fx_constructor.h"

namespace vistrello {

class DS_CentralBased : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_CentralBased";

  // The centre starts in the middle of the scene.
  DS_CentralBased();
  DS_CentralBased(const DS_CentralBased& other) = default;

  // The "DS_CentralBased" record (tag, centre, then the effect record).
  void ReadCentralRecord(DS_IOF_Virtual& ar);
  void WriteCentralRecord(DS_IOF_Virtual& ar) const;

  // The centre as a fraction of the scene.
  std::array<float, 2> CenterFraction() const;

  MediaParamT<D3DXVECTOR3> center{D3DXVECTOR3{0.0f, 0.0f, 0.0f}};
};

}  // namespace vistrello

// The base of the effects that act along a direction: a strength and an angle
// (counter-clockwise on the screen, 0 pointing right) with its unit vector.
#pragma once

#include <cstdint>

#include "effects/fx_constructor.h"
#include "params/function_control.h"

namespace vistrello {

class DS_DirectionBased : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_DirectionBased";

  DS_DirectionBased();
  // Copies strength and angle, then recomputes the direction.
  DS_DirectionBased(const DS_DirectionBased& other);
  ~DS_DirectionBased() override;

  // The "DS_DirectionBased" record (tag, fields, then the effect record).
  void ReadDirectionRecord(DS_IOF_Virtual& ar);
  void WriteDirectionRecord(DS_IOF_Virtual& ar) const;

  // direction = (cos a, -sin a): the first row of a rotation by 360 - a.
  void OnAngle();

  UINTSclaleTo<float> strength{1.0f, 0.0f, 0u};
  MediaParamT<unsigned int> directionAngle{0u};
  D3DXVECTOR4 direction{1.0f, 0.0f, 0.0f, 0.0f};
  FunctionControlList angleBinding;

 private:
  void Bind();
};

}  // namespace vistrello

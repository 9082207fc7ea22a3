// The picture sways along a direction, smoothly or irregularly (library
// effect 91).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "effects/direction_based.h"

namespace vistrello {

// Adds a second reach and a choice of wave to the direction-based layer. The displacement is kept
// between Update and Draw, and a clone copies it along with the parameters.
class DS_MoveFX : public DS_DirectionBased {
 public:
  // Version 2 records carry backStrength; Read fills it from the strength for older ones.
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_MoveFX";
  static constexpr std::int32_t kDefaultEffect = 91;

  DS_MoveFX();
  DS_MoveFX(const DS_MoveFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Update(float time) override;
  void Draw(DS_ABRender& renderer) override;
  const char* PictureTechnique() const override { return "Main"; }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_MoveFX>(*this);
  }

  MediaParamT<int> motion{0};
  // The reach at the wave's other extreme, opposite to the one strength sets.
  UINTSclaleTo<float> backStrength{0.0002f, 0.0f, 0u};
  std::array<float, 2> displacement{};
};

}  // namespace vistrello

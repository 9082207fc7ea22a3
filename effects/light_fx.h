// Brightens the picture with a pulsing, blinking or flickering light
// (library effect 76).
#pragma once

#include <cstdint>
#include <memory>

#include "effects/fx_constructor.h"

namespace vistrello {

class DS_LightFX : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_LightFX";
  static constexpr std::int32_t kDefaultEffect = 76;

  DS_LightFX();
  DS_LightFX(const DS_LightFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Draw(DS_ABRender& renderer) override;
  const char* PictureTechnique() const override { return "Main"; }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_LightFX>(*this);
  }

  // fade x brightness x the pulse at the current phase.
  float Multiplier() const;

  UINTSclaleTo<float> brightness{0.01f, 0.0f, 40u};
  MediaParamT<int> flicker{0};
};

}  // namespace vistrello

// The picture turns about a centre, optionally stretched along a tilted
// axis. No library effect: documents carry it (a built-in one stands in).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "effects/central_based.h"

namespace vistrello {

class DS_RotationFX : public DS_CentralBased {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_RotationFX";

  DS_RotationFX();
  DS_RotationFX(const DS_RotationFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Update(float time) override;
  void Draw(DS_ABRender& renderer) override;
  // The opaque technique while nothing makes the turned picture translucent.
  const char* PictureTechnique() const override;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_RotationFX>(*this);
  }

  // "Main" blends the turned picture by its alpha; while that alpha is 1
  // everywhere (no mask, no fade) the built-in effect's "MainOpaque" draws
  // the same pixels without blending, so the picture need not be drawn under
  // it. An effect without that technique always draws "Main".
  static constexpr const char* kOpaqueTechnique = "MainOpaque";
  // The alpha of "mix_color": the time line's fade level in clock mode 1.
  float MixAlpha() const;
  std::string_view EffectClassName() const override { return kClassName; }

  // (R11, R12, R21, R22) of RotationZ(-tilt) x stretched rotation x
  // RotationZ(tilt).
  std::array<float, 4> CoordTransform() const;

  UINTSclaleTo<float> stretch{0.001f, 0.0f, 0u};
  MediaParamT<unsigned int> tilt{0u};
  MediaParamT<int> reverse{0};
  float rotationAngle = 0.0f;
};

}  // namespace vistrello

// An area bent about a centre by a swinging angle. No library effect:
// documents carry it (a built-in one stands in).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "effects/central_based.h"

namespace vistrello {

class DS_BendFX : public DS_CentralBased {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_BendFX";

  DS_BendFX();
  DS_BendFX(const DS_BendFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override;
  void Update(float time) override;
  void Draw(DS_ABRender& renderer) override;
  const char* AreaTechnique() const override { return "Main"; }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_BendFX>(*this);
  }
  std::string_view EffectClassName() const override { return kClassName; }

  UINTSclaleTo<float> forwardAngle{0.002f, 0.0f, 0u};
  UINTSclaleTo<float> backAngle{0.002f, 0.0f, 0u};
  UINTSclaleTo<float> bend{0.02f, 0.0f, 0u};
  MediaParamT<int> motion{0};
  float bendAngle = 0.0f;
};

}  // namespace vistrello

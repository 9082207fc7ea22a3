// A coloured light blended over the picture in one of four blend modes
// (library effect 76, its blend techniques).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "effects/fx_constructor.h"

namespace vistrello {

class DS_LightFX_II : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_LightFX_II";
  static constexpr std::int32_t kDefaultEffect = 76;

  DS_LightFX_II();
  DS_LightFX_II(const DS_LightFX_II& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override;
  void Draw(DS_ABRender& renderer) override;
  const char* PictureTechnique() const override { return Technique(); }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_LightFX_II>(*this);
  }

  // (r, g, b of tint, brightness x fade x the pulse).
  std::array<float, 4> BlendColor() const;
  // The technique of `blendKind`, or null for a kind outside 0 to 3.
  const char* Technique() const;

  UINTSclaleTo<float> brightness{0.01f, 0.0f, 0u};
  MediaParamT<int> flicker{0};
  MediaParamT<int> blendKind{0};
  MediaColor tint{0u};
};

}  // namespace vistrello

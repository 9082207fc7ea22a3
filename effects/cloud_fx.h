// A cloud texture drifting along a direction over an area, seen in
// perspective. No library effect: documents carry it (a built-in one stands
// in).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "effects/direction_based.h"

namespace vistrello {

// How the cloud plane is projected, six parameters in record order.
struct CloudPerspective {
  UINTSclaleTo<float> depth{0.02f, 1.0f, 0u};
  UINTSclaleTo<float> height{0.25f, 0.0f, 0u};
  UINTSclaleTo<float> textureShift{0.01f, 0.0f, 0u};
  MediaParamT<int> flipped{0};
  UINTSclaleTo<float> spareA{0.1f, 1.0f, 0u};
  UINTSclaleTo<float> spareB{0.01f, 0.0f, 0u};
};

// The values the cloud effect takes besides the textures and "Scale".
struct CloudInputs {
  std::array<float, 2> velocity{};
  float pxTransform = 0.0f;
  float pyTransformH = 0.0f;
  float pyTransformZ = 0.0f;
  std::array<float, 4> texShift{};
};

class DS_CloudFX : public DS_DirectionBased {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_CloudFX";

  DS_CloudFX();
  DS_CloudFX(const DS_CloudFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override;
  void UpdateGeometry() override;
  void Draw(DS_ABRender& renderer) override;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_CloudFX>(*this);
  }
  std::string_view EffectClassName() const override { return kClassName; }

  CloudInputs Inputs() const;

  MediaColor color1{0x00FFFFFFu};
  MediaColor color2{0x00FFFFFFu};
  DS_ImageFileLink cloudImage;
  DS_ImageFileLink spareImage;
  UINTSclaleTo<float> threshold{0.02f, 1.0f, 0u};
  UINTSclaleTo<float> density{0.02f, 0.0f, 0u};
  CloudPerspective perspective;
  std::vector<std::shared_ptr<gfx::Texture>> cloudFrames;
  std::vector<float> cloudDelays;
  std::uint32_t cloudWidth = 0;
  std::uint32_t cloudHeight = 0;
  std::uint32_t currentFrame = 0;
  std::array<float, 4> maskShift{};
};

}  // namespace vistrello

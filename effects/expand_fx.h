// The picture pulses larger and smaller about a centre (library effect 102).
#pragma once

#include <cstdint>
#include <memory>

#include "effects/central_based.h"

namespace vistrello {

class DS_ExpandFX : public DS_CentralBased {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_ExpandFX";
  static constexpr std::int32_t kDefaultEffect = 102;

  DS_ExpandFX();
  DS_ExpandFX(const DS_ExpandFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Update(float time) override;
  void Draw(DS_ABRender& renderer) override;
  // Names the technique DrawOverPicture selects when useScene is 0, which lets CoversPicture ask
  // the effect about it.
  const char* PictureTechnique() const override { return "Main"; }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_ExpandFX>(*this);
  }

  UINTSclaleTo<float> outAmplitude{0.005f, 0.0f, 50u};
  UINTSclaleTo<float> inAmplitude{0.005f, 0.0f, 0u};
  // 0 selects the triangle wave, any other value the sine.
  MediaParamT<int> waveform{0};
  // Signed result of the last Update: positive follows outAmplitude, negative follows inAmplitude.
  // It is derived, so Write does not store it.
  float amplitude = 0.0f;
};

}  // namespace vistrello

// Circular ripples running out of (or into) a centre (library effect 103).
#pragma once

#include <cstdint>
#include <memory>

#include "effects/central_based.h"

namespace vistrello {

// The ripple settings on top of the centre that DS_CentralBased supplies. Draw turns them into
// shader inputs without changing them.
class DS_RadialWaveFX : public DS_CentralBased {
 public:
  // Version 2 added the four wave fields, which Read skips for older records.
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_RadialWaveFX";
  static constexpr std::int32_t kDefaultEffect = 103;

  DS_RadialWaveFX();
  DS_RadialWaveFX(const DS_RadialWaveFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Draw(DS_ABRender& renderer) override;
  const char* PictureTechnique() const override { return "Main"; }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_RadialWaveFX>(*this);
  }

  UINTSclaleTo<float> waveAmplitude{0.00025f, 0.0f, 0u};
  UINTSclaleTo<float> frequency{0.0001f, 0.001f, 0u};
  UINTSclaleTo<float> wavelength{1.0f, 25.0f, 0u};
  // Only zero or non-zero matters: it picks the sign of the shader time, so at phase 10 the time
  // is -0.8 for 0 and 0.8 otherwise.
  MediaParamT<int> waveDirection{0};
};

}  // namespace vistrello

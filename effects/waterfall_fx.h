// Coloured bands and a noise ripple running along a direction over an area.
// No library effect: documents carry it (a built-in one stands in).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "effects/direction_based.h"
#include "effects/reduced_canvas.h"

namespace vistrello {

class DS_WaterfallFX : public DS_DirectionBased {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_WaterfallFX";
  // More bands than this are not drawn (each is a pass over the area).
  static constexpr std::uint32_t kMaxBands = 256;
  // Up to this many bands the built-in effect draws them all in two passes
  // (its arrays are kept small enough for any driver's uniform space).
  static constexpr std::size_t kMaxCombinedBands = 32;

  struct Band {
    float shiftX = 0.0f;
    float shiftY = 0.0f;
    float opacity = 0.0f;
  };

  DS_WaterfallFX();
  DS_WaterfallFX(const DS_WaterfallFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override;
  void Update(float time) override;
  void Draw(DS_ABRender& renderer) override;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_WaterfallFX>(*this);
  }
  std::string_view EffectClassName() const override { return kClassName; }

  UINTSclaleTo<float> waveOpacity{-0.01f, 1.0f, 0u};
  MediaParamT<unsigned int> waveCount{0u};
  UINTSclaleTo<float> noiseAmplitude{0.0001f, 0.0f, 0u};
  UINTSclaleTo<float> spareLevel{1.0f, 0.0f, 0u};
  UINTSclaleTo<float> threshold{-0.001f, 1.0f, 0u};
  DS_ImageFileLink noiseImage;
  MediaColor waveColor{0x00FFFFFFu};
  MediaParamT<int> muted{0};
  std::vector<Band> waves;
  std::shared_ptr<gfx::Texture> noiseTexture;
  std::array<float, 2> noiseShift{};
  // The canvas the sum of the bands is drawn into.
  ReducedCanvas bandCanvas;

 private:
  // The ripple and all bands in two passes, with an effect that has the
  // "Bands" and "Falls" techniques; false when it has not, or for more than
  // kMaxCombinedBands bands.
  bool DrawCombined(DS_ABRender& renderer, const std::function<void()>& drawArea);
};

}  // namespace vistrello

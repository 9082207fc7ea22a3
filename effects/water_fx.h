// A lit, bump-mapped water surface drawn over the picture (library effect 90,
// bump map picture 89).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "effects/fx_constructor.h"
#include "effects/reduced_canvas.h"
#include "params/function_control.h"

namespace vistrello {

// The vectors the water effect takes, as Draw computes them.
struct WaterInputs {
  std::array<float, 2> direction1{};
  std::array<float, 2> direction2{};
  std::array<float, 3> p1{};
  std::array<float, 3> p2{};
  std::array<float, 3> vhalf{};
};

class DS_WaterFX : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_WaterFX";
  static constexpr std::int32_t kDefaultEffect = 90;
  static constexpr std::int32_t kDefaultBumpImage = 89;

  DS_WaterFX();
  // Copies the values and recomputes the flow direction.
  DS_WaterFX(const DS_WaterFX& other);
  ~DS_WaterFX() override;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override;
  void Update(float time) override;
  void Draw(DS_ABRender& renderer) override;
  const char* PictureTechnique() const override { return "Main"; }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_WaterFX>(*this);
  }

  // flowDirection = (cos a, sin a).
  void OnFlowAngle();
  WaterInputs Inputs() const;

  UINTSclaleTo<float> horizon{0.0001f, 0.0f, 20u};
  UINTSclaleTo<float> bumpScale{0.001f, 0.0f, 20u};
  UINTSclaleTo<float> flowRate{0.00025f, 0.0f, 20u};
  UINTSclaleTo<float> rippleScale{0.0005f, 0.001f, 20u};
  MediaParamT<unsigned int> flowAngle{40u};
  UINTSclaleTo<float> shadows{0.01f, 0.0f, 0u};
  UINTSclaleTo<float> lightHeight{0.1f, 0.0f, 0u};
  MediaColor waterColor{0x00FFFFFFu};
  DS_ImageFileLink bumpImage;
  std::shared_ptr<gfx::Texture> bumpTexture;
  std::array<float, 4> bumpTransform{};
  std::array<float, 2> flowDirection{};
  FunctionControlList flowBinding;
  // The canvas the surface is drawn into: its ripples are smooth over many
  // pixels, and a quarter of a 1920-pixel view keeps them.
  ReducedCanvas surface{4.0};

 private:
  void Bind();
  // Draws the surface into its canvas and returns it; null when the effect
  // has no Surface technique or there is no canvas (the effect then works the
  // surface out per pixel).
  std::shared_ptr<gfx::Texture> DrawSurface(DS_ABRender& renderer);
};

}  // namespace vistrello

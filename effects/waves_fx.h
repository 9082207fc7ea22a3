// Straight waves running across the picture (library effect 77).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "effects/fx_constructor.h"
#include "params/function_control.h"

namespace vistrello {

class DS_WavesFX : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_WavesFX";
  static constexpr std::int32_t kDefaultEffect = 77;

  DS_WavesFX();
  // Copies the values and recomputes both directions.
  DS_WavesFX(const DS_WavesFX& other);
  ~DS_WavesFX() override;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Draw(DS_ABRender& renderer) override;
  const char* PictureTechnique() const override { return "Main"; }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_WavesFX>(*this);
  }

  // travelDirection = (cos a, -sin a); displaceDirection = (sin a, cos a),
  // or (-cos a, sin a) when displacing along the travel.
  void OnDirections();

  UINTSclaleTo<float> swell{0.00025f, 0.0f, 50u};
  UINTSclaleTo<float> waveSpacing{0.0005f, 0.001f, 50u};
  MediaParamT<unsigned int> travelAngle{0u};
  MediaParamT<int> displaceAlong{0};
  std::array<float, 2> travelDirection{1.0f, 0.0f};
  std::array<float, 2> displaceDirection{0.0f, 1.0f};
  FunctionControlList bindings;

 private:
  void Bind();
};

}  // namespace vistrello

// The flame light: a band of animated fire along the bottom of the picture,
// drawn through the fire effect, and an optional heat haze that shakes the
// whole composed slide through a scrolling bump map.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/fire_fx.h"
#include "effects/reduced_canvas.h"
#include "lights/light_base.h"

namespace vistrello {

// The distortion pass of the flame light.
struct HeatHaze {
  HeatHaze();

  PictureQuad quad;  // covers the picture
  DS_ImageFileLink bumpImage;
  DS_HLSLEffectFile effectFile;
  MediaSpeedParam speed{0.001f, 0.0f, 50u};
  UINTSclaleTo<float> strength{0.002f, 0.0f, 25u};
  UINTSclaleTo<float> bumpScale{-0.009f, 1.0f, 88u};
  std::shared_ptr<gfx::Effect> effect;
  std::shared_ptr<gfx::Texture> bumpTexture;
  float aspect = 1.0f;  // picture height / width
};

class DS_FlameLight : public DS_2D_Light {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_FlameLight";

  DS_FlameLight();
  ~DS_FlameLight() override = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void RestoreDeviceObjects() override;
  void InitDeviceObjects() override;
  void RenderBackground(bool overlay) override;
  void RenderPicture(bool overlay) override;
  void Update(float time) override;
  bool UsesSceneTexture() const override { return heatHaze.value == 1; }
  // With the haze on and an effect that can lay the fire over the picture
  // itself: the slide is then not composed when no layer is drawn into it.
  bool ReadsPictureWhenAlone() const override;
  void OnPictureChanged() override;

  MediaParamT<int> showFlame{1};
  MediaParamT<int> heatHaze{1};
  MediaParamT<unsigned int> flameShift{0u};
  DS_FireFX fire;
  HeatHaze haze;
  PictureQuad flameQuad;
  // Where the fire is drawn when the haze reads the picture itself: smaller
  // than the view (the flames are soft), its colour premultiplied by alpha.
  ReducedCanvas fireCanvas;
  // Where the haze's slopes are drawn then, for the same reason.
  ReducedCanvas shimmerCanvas;

 private:
  // The fire drawn into fireCanvas this frame, for the haze; null when the
  // slide was composed as usual or there is no fire.
  std::shared_ptr<gfx::Texture> fireDrawn_;
  // True from a picture pass the slide show hid for the haze to read the
  // picture itself, to the haze drawn.
  bool hazeReadsPicture_ = false;
  // Draws the fire band with its effect; the caller has set the target.
  void DrawFire();
};

}  // namespace vistrello

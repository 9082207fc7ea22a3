// The underwater light: the slide seen through moving water. Every frame the
// picture and all layers are composed into a texture, which is then drawn
// through the underwater distortion where the picture sits on the target;
// the borders around it stay undistorted. Alone on its slide, over an opaque
// picture, the light reads the picture itself as it would have read that
// composition, and the composing pass is left out.
#pragma once

#include <cstdint>

#include "effects/simple_effects.h"
#include "lights/light_base.h"

namespace vistrello {

class FakeUndervater : public DS_2D_Light {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "FakeUndervater";

  FakeUndervater() = default;
  ~FakeUndervater() override = default;

  // Version 1 stores a speed only (twice the one used now); version 2 a
  // nested "DS_UnderwaterFX" record. The base light's record follows.
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void RestoreDeviceObjects() override;
  void RenderBackground(bool overlay) override;
  void Update(float time) override;
  bool UsesSceneTexture() const override { return true; }
  bool ReadsPictureWhenAlone() const override;

  DS_UnderwaterFX effect;
};

}  // namespace vistrello

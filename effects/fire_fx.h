// Flames drawn in an area of the picture (library effect 92): a flame pattern
// shaken by scrolling noise, coloured between two colours. The flame light
// owns one and draws its band through the effect's "AsEffect" technique.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "effects/fx_constructor.h"
#include "params/shaped_param.h"

namespace vistrello {

class BackgroundView;

// What DS_FireFX passes to its effect besides matrices and textures.
struct FireInputs {
  std::array<float, 2> c11{}, c12{}, c13{};
  std::array<float, 3> colorK1{}, colorK2{};
  std::array<float, 2> bgScaleFactor{};
  float brightness = 0.0f;
  float density = 0.0f;
};

class DS_FireFX : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 3;
  static constexpr const char* kClassName = "DS_FireFX";
  static constexpr std::int32_t kDefaultEffect = 92;

  DS_FireFX();
  DS_FireFX(const DS_FireFX& other) = default;

  // Version 1 carries only the base record; version 2 also the area and the
  // spare mode ahead of the base record (which then lacks them).
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override;
  void UpdateGeometry() override;
  void Draw(DS_ABRender& renderer) override;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_FireFX>(*this);
  }

  // Every value of `other`, each applied with SetValue so controllers fire,
  // and its links, identifier and the textures and effect it holds.
  void AssignValues(const DS_FireFX& other);
  // "WorldViewProj" for `geometry` (its own matrix through the view), and
  // "ViewProj", "Noise", "Pattern", "c11", "c12", "c13".
  void SetFireInputs(const MeshGeometry& geometry);
  // The scalar inputs for a time-line fade level and the view's placement.
  FireInputs Inputs(float fade, const BackgroundView& view) const;

  MediaColor color1{0x00FFFFu};  // hot end of the colour range
  MediaColor color2{0x0000FFu};  // cool end
  MediaParamT<int> spareOption{0};
  DS_ImageFileLink flameImage;
  DS_ImageFileLink noiseImage;
  UINTSclaleTo<float> density{0.01f, -1.0f, 100u};
  UINTSclaleTo<float> brightness{0.02f, 0.0f, 15u};
  UINTSclaleTo<float> repeat{0.01f, 0.0f, 100u};
  std::shared_ptr<gfx::Texture> flameTexture;
  std::shared_ptr<gfx::Texture> noiseTexture;
};

}  // namespace vistrello

// The lake light: the lower part of the picture becomes water that mirrors
// the picture above the horizon. The mirror image is rippled through bump
// environment mapping with a bump map made from the player's wave pattern,
// whose distortion matrix turns with time, and tinted by a colour that fades
// towards the horizon, with a thin haze just above the water line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "document/guid.h"
#include "lights/light_base.h"
#include "params/shaped_param.h"

namespace vistrello {

// A quad of position and colour (XYZ|DIFFUSE, 16 bytes a vertex) in strip
// order.
struct ColoredQuad {
  struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
  };
  static_assert(sizeof(Vertex) == 16);
  std::array<Vertex, 4> vertices{};
  std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
  void Create();
  void Upload();
};

class FakeLake2D : public DS_2D_Light {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "FakeLake2D";
  // The reflection texture is at most 128 << kMaxReflectionDetail square.
  static constexpr int kMaxReflectionDetail = 3;

  struct LakeVertex {
    float x, y, z, bu, bv, ru, rv;
  };
  static_assert(sizeof(LakeVertex) == 28);

  FakeLake2D();
  ~FakeLake2D() override = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void DrawTextured(DS_TexturedObject& object, std::uintptr_t argument) override;
  void RestoreDeviceObjects() override;
  void InitDeviceObjects() override;
  void RenderPicture(bool overlay) override;
  void Update(float time) override;
  void OnPictureChanged() override;

  // The water's share of the picture height, 0 to 0.5.
  float WaterShare() const;
  // Lake surface, tint and haze quads for the current picture.
  void PlaceLake();
  // The picture resampled into the square reflection texture.
  void MakeReflection();
  // The V8U8 bump map from the built-in wave pattern (null without it).
  std::shared_ptr<gfx::Texture> MakeBumpMap() const;
  // Vertex colour (alpha a) of the tint.
  D3DCOLOR TintColour(float alpha) const;

  MediaSpeedParam speed{0.02f, 0.0f, 50u};
  UINTSclaleTo<float> waveScale{0.01f, 0.0f, 100u};
  UINTSclaleTo<float> lakeHeight{-0.005f, 0.5f, 25u};
  UINTSclaleTo<float> farCalm{0.01f, 0.0f, 100u};
  UINTSclaleTo<float> tintOpacity{0.008f, 0.0f, 31u};
  UINTSclaleTo<float> tintFade{0.01f, 0.0f, 58u};
  MediaParamT<unsigned int> bumpAmplitude{25u};
  MediaParamT<unsigned int> hazeHeight{7u};
  MediaParamT<int> reflectionDetail{1};
  MediaColor tintColor{0x00408000u};
  ColoredQuad lakeQuad, hazeQuad;
  // The picture above the horizon: below it the water covers every pixel.
  PictureQuad skyQuad;
  std::shared_ptr<gfx::Texture> reflection;
  std::array<LakeVertex, 6> lakeVertices{};
  std::shared_ptr<gfx::VertexBuffer> lakeSurface;
  Guid canvasId;
  ds_string canvasName;
  bool canvasFlag = true;
  std::shared_ptr<gfx::Texture> bumpMap;
  bool bumpMapShared = true;
  std::array<float, 4> bumpMatrix{0.04f, 0.0f, 0.0f, 0.04f};
};

}  // namespace vistrello

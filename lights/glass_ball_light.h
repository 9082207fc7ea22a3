// The glass ball light: the composed slide seen through a refracting glass
// ball standing in front of a backdrop (a second picture or a two-colour
// gradient). The content inside the ball can turn left or right or swing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "lights/light_base.h"
#include "params/shaped_param.h"

namespace vistrello {

// A pre-transformed quad (XYZRHW|DIFFUSE|TEX1, or XYZRHW|DIFFUSE without
// texture coordinates), drawn as a strip of two triangles.
struct TargetQuad {
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 28);
  std::array<Vertex, 4> vertices{};
  std::shared_ptr<gfx::Texture> texture;
  // The rectangle from (left, top) to (right, bottom) in target pixels.
  void Set(float left, float top, float right, float bottom, D3DCOLOR colour);
  void Draw(gfx::Device& device, bool textured) const;
  // The part of this quad inside (left, top) to (right, bottom), in its own
  // vertex coordinates, with the texture coordinates it has there; all
  // vertices zero when nothing of it is inside.
  TargetQuad Part(float left, float top, float right, float bottom) const;
  // This quad with vertex colours that give, drawn untextured, what the
  // light's gradient picture (rows from `top` to `bottom`, COLORREF colours)
  // gives at its texture coordinates: the ramp is linear, so it needs no
  // texture reads.
  TargetQuad WithGradient(D3DCOLOR top, D3DCOLOR bottom) const;
};

// The turning of the content, shared by every glass ball of the process.
struct GlassBallTurn {
  float turnPhase = 0.0f;
  float lastTurnTime = 0.0f;
  bool started = false;
};
GlassBallTurn& SharedGlassBallTurn();

class DS_GlassBallLight : public DS_2D_Light {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_GlassBallLight";

  struct BallVertex {
    float x, y, z, u0, v0, u1, v1;
  };
  static_assert(sizeof(BallVertex) == 28);

  DS_GlassBallLight();
  ~DS_GlassBallLight() override = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void BeginOffscreen(RenderTargetPair& target, std::uint32_t mode) override;
  void EndOffscreen() override;
  void RestoreDeviceObjects() override;
  void InitDeviceObjects() override;
  void InvalidateDeviceObjects() override;
  void RenderBackground(bool overlay) override;
  void RenderPicture(bool overlay) override;
  void Update(float time) override;
  void Resize(std::uint32_t width_, std::uint32_t height_) override;
  void SetPictureMode(std::uint32_t mode) override;
  bool UsesSceneTexture() const override { return true; }
  // The backdrop, the opaque lens square and the letterbox cover the target;
  // only the scrolling motions need the composed slide to scroll it.
  bool ReadsPictureWhenAlone() const override { return motion.value != 1 && motion.value != 2; }

  // The generated textures (exposed for tests).
  static std::shared_ptr<gfx::Texture> MakeBumpMap(gfx::Device& device);
  static std::shared_ptr<gfx::Texture> MakeRimMask(gfx::Device& device);
  std::shared_ptr<gfx::Texture> MakeGradient(gfx::Device& device) const;
  // Both overlays, blended once over the cells either holds alpha in.
  void DrawOverlaysInOnePass(gfx::Device& device);
  // World, view and projection of the ball, and the stage-1 texture matrix
  // onto the composed slide (lens) or onto the backdrop.
  void SetBallTransforms(gfx::Device& device, bool lens);
  struct BallPlacement {
    float x = 0, y = 0;  // the ball's offset in the world
    D3DXMATRIX world, view, projection;
  };
  BallPlacement PlaceBall() const;
  // The part of the target the ball's square surely covers (whole pixels,
  // a margin inside its edges); false when it covers none.
  bool BallSquareInside(const gfx::Viewport& viewport, float& left, float& top, float& right,
                        float& bottom) const;

  DS_ImageFileLink overlay1Image;
  DS_ImageFileLink overlay2Image;
  DS_ImageFileLink baseImage;
  DS_ImageFileLink backdropImage;
  UINTSclaleTo<float> turnSpeed{0.02f, 1.0f, 0u};
  MediaPoint ballOffset;
  MediaParamT<unsigned int> ballSize{100u};
  MediaParamT<unsigned int> refraction{0u};
  MediaParamT<int> showOverlay1{1};
  MediaParamT<int> showOverlay2{1};
  MediaParamT<int> showBase{0};
  MediaParamT<int> useBackdropImage{0};
  MediaParamT<int> motion{3};
  MediaColor gradientTop{0u};
  MediaColor gradientBottom{0u};

  std::shared_ptr<gfx::Texture> bumpMap, rimMask, gradientTexture;
  std::shared_ptr<gfx::Texture> backdropPicture, backdropTexture;
  std::uint32_t backdropWidth = 0, backdropHeight = 0;
  float backdropAspect = 1.0f;
  std::shared_ptr<gfx::Texture> overlay1, overlay2, base;
  std::shared_ptr<gfx::VertexBuffer> ballVertices, baseVertices;
  // The overlays' cells that hold any alpha, as triangles.
  struct OverlayCellsBuffer {
    std::shared_ptr<gfx::VertexBuffer> buffer;
    std::uint32_t triangles = 0;
  };
  OverlayCellsBuffer overlay1Cells, overlay2Cells;
  // The cells either overlay holds alpha in, for drawing both in one pass.
  OverlayCellsBuffer bothOverlaysCells;
  // Both overlays as one picture, premultiplied by its alpha: blended by
  // (ONE, INVSRCALPHA) it lays the first and then the second over the
  // target, texel by texel. Null when the two cannot be combined (other
  // formats, sizes or level counts): the one pass then reads both.
  std::shared_ptr<gfx::Texture> bothOverlays;
  // Both overlays in one pass, their colours layered in the pass and the
  // result blended once; false draws them one after the other. The frames
  // agree within the rounding of the one blend saved.
  bool overlaysInOnePass = true;
  // The ball's square without the middle that the rim mask leaves clear, as
  // a triangle list of rimTriangles triangles.
  std::shared_ptr<gfx::VertexBuffer> rimVertices;
  std::uint32_t rimTriangles = 0;
  // The lens's square without the corners the rim pass covers whole.
  std::shared_ptr<gfx::VertexBuffer> lensVertices;
  TargetQuad backdropQuad;
  std::array<TargetQuad, 2> scrollQuads;
  std::array<TargetQuad, 4> letterboxQuads;
  float swing = 0.0f;
  std::uint32_t backdropMode = PictureMode::kFill;
  std::uint32_t savedBackdropMode = PictureMode::kFill;
  bool ballOffscreen = false;
  std::uint32_t savedWidth = 0, savedHeight = 0;
  float cameraZ = -600.0f, lensScale = 1.0f, swingAmplitude = 0.125f;
  float zoomX = 1.0f, zoomY = 1.0f, ratioX = 1.0f, ratioY = 1.0f, shiftX = 0.0f, shiftY = 0.0f;
  // The backdrop's rectangle on the target (after zoom and shift).
  float backdropLeft = 0, backdropTop = 0, backdropRight = 1, backdropBottom = 1;
};

}  // namespace vistrello

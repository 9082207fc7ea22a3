// Placement of the slide's picture on a render target.
//
// Picture space: pixels of the picture, x right, y down. Target space: pixels of
// the render target, y down. Everything here draws with the view of a camera
// at (0, 0, -1) looking at the origin and an orthographic projection that maps
// target pixels one to one, so a picture-space point goes through
//   object matrix x extra x camera x zoom x fit
// to reach target pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "lights/light_image.h"
#include "platform/d3dtypes.h"
#include "platform/gfx/device.h"
#include "render/mesh.h"

namespace vistrello {

// Picture-position modes. Any other value behaves as Fit.
namespace PictureMode {
constexpr std::uint32_t kStretch = 0;
constexpr std::uint32_t kFit = 1;
constexpr std::uint32_t kFill = 2;
constexpr std::uint32_t kComposition = 3;  // stretch, without the camera
}  // namespace PictureMode

// The largest rectangle of the picture's aspect centred in a target, as a
// strip quad: (left, bottom), (left, top), (right, bottom), (right, top).
struct FittedQuad {
  float left = 0, top = 0, width = 0, height = 0;
  std::array<D3DXVECTOR3, 4> vertices{};
};
FittedQuad FitRect(float pictureWidth, float pictureHeight, float targetWidth, float targetHeight);

// A textured rectangle in picture-pixel coordinates, drawn as a strip of two
// triangles with vertices of position and texture coordinates.
class PictureQuad : public DS_SimpleMesh<DX_V::PT> {
 public:
  PictureQuad();

  // The vertices kept on the CPU; Upload writes them into the vertex buffer.
  std::array<DX_V::PT, 4> vertices{};

  // Creates the vertex buffer (write-only, managed) and uploads the vertices.
  void Create();
  void Upload();
  void SetPositions(float width, float height);
  void SetPositions(const std::array<D3DXVECTOR3, 4>& positions);

  D3DXMATRIX& matrix() { return localMatrix; }

  std::shared_ptr<gfx::Texture> texture;
  std::shared_ptr<gfx::Texture> sourceTexture;
  std::uint32_t textureWidth = 0;
  std::uint32_t textureHeight = 0;
  float textureScale = 1.0f;
};

// The picture placement of one render unit.
class BackgroundView {
 public:
  BackgroundView();
  BackgroundView(const BackgroundView&) = delete;
  BackgroundView& operator=(const BackgroundView&) = delete;

  // Places a wp x hp picture on an a x b target in `mode` (see the matrices
  // below). Offscreen placements ignore the back-buffer size.
  void PlacePicture(std::uint32_t wp, std::uint32_t hp, std::uint32_t a, std::uint32_t b,
                    std::uint32_t mode, bool offscreen);
  // D3DTS_WORLD = object x extra x camera x zoom x fit (composition mode
  // leaves the camera out).
  void SetWorld(const D3DXMATRIX& object);
  // The composed world matrix SetWorld would set.
  D3DXMATRIX WorldFor(const D3DXMATRIX& object) const;
  // Camera zoom z about the zoomed picture, panned by px, py in -1..1 between
  // its extremes.
  void SetCamera(float z, float px, float py);
  void SetZoom(float sx, float sy);
  void LoadBorderTextures(const DS_FileLink3& link);
  // Draws the border quads that cover any pixel of the viewport (the states
  // of every one are set).
  void DrawBorders();
  // True when `quad`, placed as the borders are, covers no pixel of the
  // current viewport.
  bool QuadMissesViewport(const gfx::Device& device, const PictureQuad& quad) const;
  void ApplyViewTransforms();

  // The back-buffer size used for placement: an explicit size when one was
  // set, else the current device's back buffer, else the target size.
  void SetBackBufferSize(std::uint32_t width, std::uint32_t height) {
    backBufferWidth_ = width;
    backBufferHeight_ = height;
  }

  D3DXMATRIX fitTransform;
  D3DXMATRIX zoomTransform;
  D3DXMATRIX world;
  D3DXMATRIX view;
  D3DXMATRIX projection;
  D3DXVECTOR2 inverseZoom{1, 1};
  D3DXVECTOR2 zoomOffset{0, 0};
  D3DXMATRIX cameraTransform;
  D3DXMATRIX extraTransform;
  std::array<PictureQuad, 4> borderQuads;  // left, right, top, bottom
  std::array<std::shared_ptr<gfx::Texture>, 4> borderTextures;
  std::uint32_t pictureMode = PictureMode::kFit;
  std::uint32_t pictureWidth = 0;
  std::uint32_t pictureHeight = 0;
  float targetPerFitX = 1.0f;
  float targetPerFitY = 1.0f;
  float picturePerTarget = 1.0f;
  RECT fitRect{};
  // The fitted quad of the last placement, scaled to back-buffer pixels
  // unless the placement was offscreen.
  FittedQuad fittedQuad;

 private:
  void BackBufferSize(std::uint32_t a, std::uint32_t b, std::uint32_t* width,
                      std::uint32_t* height) const;
  std::uint32_t backBufferWidth_ = 0;
  std::uint32_t backBufferHeight_ = 0;
};

// The process-wide current background view (the scene host selects the one of
// the unit it draws). Never null: a default view exists before any is set.
BackgroundView& CurrentBackgroundView();
void SetCurrentBackgroundView(BackgroundView* view);

class CurrentBackgroundViewScope {
 public:
  explicit CurrentBackgroundViewScope(BackgroundView* view);
  ~CurrentBackgroundViewScope();
  CurrentBackgroundViewScope(const CurrentBackgroundViewScope&) = delete;
  CurrentBackgroundViewScope& operator=(const CurrentBackgroundViewScope&) = delete;

 private:
  BackgroundView* previous_;
};

// The picture placement published by the light being processed, read by the
// layers: back-buffer to target ratios, the fitted quad in back-buffer pixels
// and the scene size (the picture's size in pixels).
struct PicturePlacement {
  float backBufferPerTargetX = 1.0f;
  float backBufferPerTargetY = 1.0f;
  std::array<D3DXVECTOR3, 4> quad{};
  float sceneWidth = 0.0f;
  float sceneHeight = 0.0f;
};
const PicturePlacement& PublishedPlacement();
void PublishPlacement(const PicturePlacement& placement);

}  // namespace vistrello

#include "lights/background_view.h"

#include <algorithm>
#include <cmath>

#include "render/current_device.h"

namespace vistrello {

FittedQuad FitRect(float wp, float hp, float a, float b) {
  FittedQuad q;
  const float r = hp / wp;
  // Compares the aspect of the target with that of the picture to find the side that fills up
  // first. An 800 x 600 picture on 1920 x 1080 has r = 0.75 against 0.5625, so the height fills,
  // the width becomes 1440 and left is 240. Sizes must not be zero; PlacePicture checks this
  // before it calls.
  if (b / a < r) {
    q.width = b / r;
    q.height = b;
    q.left = (a - q.width) / 2;
    q.top = 0;
  } else {
    q.width = a;
    q.height = a * r;
    q.left = 0;
    q.top = (b - q.height) / 2;
  }
  q.vertices = {D3DXVECTOR3{q.left, q.top + q.height, 0}, D3DXVECTOR3{q.left, q.top, 0},
                D3DXVECTOR3{q.left + q.width, q.top + q.height, 0},
                D3DXVECTOR3{q.left + q.width, q.top, 0}};
  return q;
}

// ---------------------------------------------------------------------------

PictureQuad::PictureQuad() {
  primitiveType = gfx::PrimitiveType::TriangleStrip;
  primitiveCount = 2;
  vertexCount = 4;
  // Corner order is bottom left, top left, bottom right, top right, the same as in FitRect and
  // SetPositions. v is 1 at the bottom because picture rows run downwards.
  vertices[0].u = 0, vertices[0].v = 1;
  vertices[1].u = 0, vertices[1].v = 0;
  vertices[2].u = 1, vertices[2].v = 1;
  vertices[3].u = 1, vertices[3].v = 0;
}

void PictureQuad::Create() {
  CreateVertexBuffer(4, gfx::Usage::WriteOnly, gfx::Pool::Managed);
  primitiveType = gfx::PrimitiveType::TriangleStrip;
  primitiveCount = 2;
  Upload();
}

void PictureQuad::Upload() {
  // Positions may be set before Create has run. They then stay in the CPU copy, and the Upload
  // inside Create sends them.
  if (vertexBuffer == nullptr) return;
  void* data = nullptr;
  vertexBuffer->Lock(0, 0, &data, gfx::Lock::None);
  if (data == nullptr) return;
  lockedVertices = data;
  std::copy(vertices.begin(), vertices.end(), static_cast<DX_V::PT*>(data));
  lockedVertices = nullptr;
  vertexBuffer->Unlock();
}

void PictureQuad::SetPositions(float w, float h) {
  SetPositions(
      {D3DXVECTOR3{0, h, 0}, D3DXVECTOR3{0, 0, 0}, D3DXVECTOR3{w, h, 0}, D3DXVECTOR3{w, 0, 0}});
}

// Only the positions change; the texture coordinates already in the vertices are kept.
void PictureQuad::SetPositions(const std::array<D3DXVECTOR3, 4>& positions) {
  for (std::size_t i = 0; i < 4; ++i) {
    vertices[i].x = positions[i].x;
    vertices[i].y = positions[i].y;
    vertices[i].z = positions[i].z;
  }
  Upload();
}

// ---------------------------------------------------------------------------

BackgroundView::BackgroundView()
    : fitTransform(IdentityMatrix()),
      zoomTransform(IdentityMatrix()),
      world(IdentityMatrix()),
      view(IdentityMatrix()),
      projection(IdentityMatrix()),
      cameraTransform(IdentityMatrix()),
      extraTransform(IdentityMatrix()) {
  const D3DXVECTOR3 eye{0, 0, -1}, at{0, 0, 0}, up{0, 1, 0};
  // Looking along +z from z = -1 leaves x and y untouched and only adds 1 to z, so placement
  // depends on the world and projection matrices alone.
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
}

void BackgroundView::BackBufferSize(std::uint32_t a, std::uint32_t b, std::uint32_t* w,
                                    std::uint32_t* h) const {
  // Both sides must be nonzero for the explicit size to count; setting either to 0 returns to
  // asking the device.
  if (backBufferWidth_ != 0 && backBufferHeight_ != 0) {
    *w = backBufferWidth_;
    *h = backBufferHeight_;
    return;
  }
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr) {
    if (auto surface = device->GetBackBuffer(); surface != nullptr) {
      const gfx::SurfaceDesc desc = surface->GetDesc();
      if (desc.width != 0 && desc.height != 0) {
        *w = desc.width;
        *h = desc.height;
        return;
      }
    }
  }
  *w = a;
  *h = b;
}

void BackgroundView::PlacePicture(std::uint32_t wp, std::uint32_t hp, std::uint32_t a,
                                  std::uint32_t b, std::uint32_t mode, bool offscreen) {
  // Mode and picture size are stored even when the placement below is skipped, and WorldFor,
  // SetZoom and SetCamera read them from here.
  pictureMode = mode;
  pictureWidth = wp;
  pictureHeight = hp;
  // An empty picture or target has no placement; keep the previous matrices
  // rather than filling them with infinities.
  if (wp == 0 || hp == 0 || a == 0 || b == 0) return;
  const float fa = static_cast<float>(a), fb = static_cast<float>(b);
  const float fwp = static_cast<float>(wp), fhp = static_cast<float>(hp);

  FittedQuad q = FitRect(fwp, fhp, fa, fb);
  // Taken before the back-buffer scaling, so this rectangle is in target pixels, with fractions
  // cut off.
  fitRect = RECT{static_cast<std::int32_t>(q.left), static_cast<std::int32_t>(q.top),
                 static_cast<std::int32_t>(q.left + q.width),
                 static_cast<std::int32_t>(q.top + q.height)};
  // The exact comparison works because FitRect copies a into width when the width fills; otherwise
  // the height fills. In the 800 x 600 on 1920 x 1080 case this is 600 / 1080, about 0.556 picture
  // pixels per target pixel.
  picturePerTarget = (fa == q.width) ? fwp / fa : fhp / fb;

  std::uint32_t bbw = a, bbh = b;
  if (!offscreen) BackBufferSize(a, b, &bbw, &bbh);
  const float fbw = static_cast<float>(bbw), fbh = static_cast<float>(bbh);
  // From here on the quad is in back-buffer pixels (unchanged offscreen).
  if (!offscreen) {
    const float kx = fbw / fa, ky = fbh / fb;
    for (D3DXVECTOR3& v : q.vertices) {
      v.x *= kx;
      v.y *= ky;
    }
    q.left *= kx;
    q.width *= kx;
    q.top *= ky;
    q.height *= ky;
  }
  fittedQuad = q;

  // The borders are laid out in picture pixels so that they follow the same matrices as the
  // picture. For 800 x 600 they reach 2400 pixels outwards. The left and right ones are only as
  // tall as the picture, while the top and bottom ones span the full width and so cover the
  // corners.
  const float H = 3.0f * static_cast<float>(std::max(wp, hp));
  borderQuads[0].SetPositions({D3DXVECTOR3{-H, fhp, 0}, D3DXVECTOR3{-H, 0, 0},
                               D3DXVECTOR3{0, fhp, 0}, D3DXVECTOR3{0, 0, 0}});
  borderQuads[1].SetPositions({D3DXVECTOR3{fwp, fhp, 0}, D3DXVECTOR3{fwp, 0, 0},
                               D3DXVECTOR3{fwp + H, fhp, 0}, D3DXVECTOR3{fwp + H, 0, 0}});
  borderQuads[2].SetPositions({D3DXVECTOR3{-H, 0, 0}, D3DXVECTOR3{-H, -H, 0},
                               D3DXVECTOR3{fwp + H, 0, 0}, D3DXVECTOR3{fwp + H, -H, 0}});
  borderQuads[3].SetPositions({D3DXVECTOR3{-H, fhp + H, 0}, D3DXVECTOR3{-H, fhp, 0},
                               D3DXVECTOR3{fwp + H, fhp + H, 0}, D3DXVECTOR3{fwp + H, fhp, 0}});

  // Passing fb as the bottom and 0 as the top makes y grow downwards, as in the picture.
  D3DXMatrixOrthoOffCenterLH(&projection, 0, fa, fb, 0, -5000, 5000);

  targetPerFitX = fbw / q.width;
  targetPerFitY = fbh / q.height;

  const float K = 1.0f / picturePerTarget;
  D3DXMATRIX scaling, translation;
  D3DXMatrixScaling(&scaling, K, K, 1);
  // q may be in back-buffer pixels by now, whereas the projection works in target pixels, so the
  // offset is converted back. Offscreen the factors are 1.
  D3DXMatrixTranslation(&translation, q.left * fa / fbw, q.top * fb / fbh, 0);
  D3DXMatrixMultiply(&fitTransform, &scaling, &translation);

  ApplyViewTransforms();

  // g and f are the empty margins beside and above the fitted quad. With left 240 and width 1440,
  // stretching gives sx = (480 + 1440) / 1440 = 1.333 and sy = 1.
  const float g = q.left, f = q.top, w = q.width, h = q.height;
  float sx = 1, sy = 1;
  switch (mode) {
    case PictureMode::kStretch:
    case PictureMode::kComposition:
      sx = (2 * g + w) / w;
      sy = (2 * f + h) / h;
      break;
    case PictureMode::kFill:
      // A zero left margin means any bars are above and below, so the vertical ratio closes them;
      // otherwise the horizontal one does. Using it for both axes keeps the aspect and crops the
      // overflow: 1.333 makes 1080 rows 1440 tall, losing 180 at each end.
      if (g == 0) {
        sx = sy = (2 * f + h) / h;
      } else {
        sx = sy = (2 * g + w) / w;
      }
      break;
    default:
      break;
  }
  SetZoom(sx, sy);
}

void BackgroundView::SetZoom(float sx, float sy) {
  // The shift is applied before the scaling, hence the division by the factor, and together they
  // leave the picture's centre in place. With width 800 and sx = 2, tx is -200 and x = 400 maps to
  // (400 - 200) * 2 = 400. Neither factor may be 0.
  const float tx = (1 - sx) * 0.5f * static_cast<float>(pictureWidth) / sx;
  const float ty = (1 - sy) * 0.5f * static_cast<float>(pictureHeight) / sy;
  inverseZoom = {1 / sx, 1 / sy};
  zoomOffset = {tx, ty};
  D3DXMATRIX translation, scaling;
  D3DXMatrixTranslation(&translation, tx, ty, 0);
  D3DXMatrixScaling(&scaling, sx, sy, 1);
  D3DXMatrixMultiply(&zoomTransform, &translation, &scaling);
}

D3DXMATRIX BackgroundView::WorldFor(const D3DXMATRIX& object) const {
  // Vectors are rows, so the leftmost matrix acts first. This branch drops extraTransform as well
  // as the camera.
  if (pictureMode == PictureMode::kComposition) return object * zoomTransform * fitTransform;
  return object * extraTransform * cameraTransform * zoomTransform * fitTransform;
}

void BackgroundView::SetWorld(const D3DXMATRIX& object) {
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr)
    device->SetTransform(gfx::TransformState::World, WorldFor(object));
}

// Uses the zoom and fit matrices as they are now. PlacePicture and SetZoom do not update
// cameraTransform, so call this again after either of them.
void BackgroundView::SetCamera(float z, float px, float py) {
  // A zoom of 0 (a document may store it) would scale the picture away and
  // divide by zero below: show it unzoomed instead.
  if (!(z > 0.0f)) z = 1.0f;
  const float ox = (1 - z) * 0.5f * static_cast<float>(pictureWidth) / z;
  const float oy = (1 - z) * 0.5f * static_cast<float>(pictureHeight) / z;
  const D3DXMATRIX n = zoomTransform * fitTransform;
  // u and v are the target offset of the zoomed picture, expressed in picture pixels at camera
  // zoom z.
  const float u = n.m[3][0] / n.m[0][0] / z;
  const float v = n.m[3][1] / n.m[1][1] / z;
  // A pan of 0 leaves tx = ox, zooming about the centre. At -1 it is -u, which puts the left edge
  // of the picture on the left edge of the target; at +1 it is u + 2 * ox, which lines up the
  // right edges when the picture is centred.
  const float tx = (u + ox) * (px + 1) - u;
  const float ty = (v + oy) * (py + 1) - v;
  D3DXMATRIX translation, scaling;
  D3DXMatrixTranslation(&translation, tx, ty, 0);
  D3DXMatrixScaling(&scaling, z, z, 1);
  D3DXMatrixMultiply(&cameraTransform, &translation, &scaling);
}

void BackgroundView::LoadBorderTextures(const DS_FileLink3& link) {
  // Compared with the usual corner order, these coordinates turn the image a quarter clockwise on
  // the quad.
  static constexpr float kUV[4][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
  const LightImage picture = ResolveLightImage(link);
  for (std::size_t i = 0; i < 4; ++i) {
    PictureQuad& quad = borderQuads[i];
    for (std::size_t k = 0; k < 4; ++k) {
      // This clears the positions too, so the borders have no area until PlacePicture lays them
      // out again.
      quad.vertices[k] = DX_V::PT{0, 0, 0, kUV[k][0], kUV[k][1]};
    }
    if (quad.vertexBuffer == nullptr) quad.Create();
    quad.Upload();
    borderTextures[i] = picture.texture;
  }
}

void BackgroundView::DrawBorders() {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  ApplyViewTransforms();
  SetWorld(borderQuads[0].localMatrix);
  for (std::size_t i = 0; i < 4; ++i) {
    PictureQuad& quad = borderQuads[i];
    if (quad.vertexBuffer == nullptr) continue;
    device->SetTexture(0, borderTextures[i]);
    device->SetFVF(DX_V::PT::kFVF);
    device->SetStreamSource(0, quad.vertexBuffer, 0, sizeof(DX_V::PT));
    // Beside a picture that fills the target the borders lie outside it:
    // their states are set, the draws that would cover no pixel are saved.
    if (!QuadMissesViewport(*device, quad))
      device->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  }
}

bool BackgroundView::QuadMissesViewport(const gfx::Device& device, const PictureQuad& quad) const {
  const gfx::Viewport viewport = device.GetViewport();
  if (viewport.width == 0 || viewport.height == 0) return false;
  const D3DXMATRIX toClip = WorldFor(quad.localMatrix) * view * projection;
  float left = 0, right = 0, top = 0, bottom = 0;
  for (std::size_t i = 0; i < quad.vertices.size(); ++i) {
    const DX_V::PT& p = quad.vertices[i];
    const auto& m = toClip.m;
    const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
    if (!(w > 0.0f) || !std::isfinite(x / w) || !std::isfinite(y / w)) return false;
    // On the viewport, in pixels from its first pixel centre.
    const float sx = (x / w + 1.0f) * 0.5f * static_cast<float>(viewport.width);
    const float sy = (1.0f - y / w) * 0.5f * static_cast<float>(viewport.height);
    left = i == 0 ? sx : std::min(left, sx);
    right = i == 0 ? sx : std::max(right, sx);
    top = i == 0 ? sy : std::min(top, sy);
    bottom = i == 0 ? sy : std::max(bottom, sy);
  }
  // The pixel centres run from 0 to size - 1. A right or bottom edge on a
  // centre leaves it out by the fill rule, so does one within a rounding of
  // it (far below the rasteriser's 1/256 pixel grid); a left or top edge
  // must lie past the last centre.
  constexpr float kSnap = 0.001f;
  const float lastX = static_cast<float>(viewport.width - 1);
  const float lastY = static_cast<float>(viewport.height - 1);
  return right <= kSnap || bottom <= kSnap || left > lastX + kSnap || top > lastY + kSnap;
}

void BackgroundView::ApplyViewTransforms() {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  device->SetTransform(gfx::TransformState::World, world);
  device->SetTransform(gfx::TransformState::View, view);
  device->SetTransform(gfx::TransformState::Projection, projection);
}

// ---------------------------------------------------------------------------

namespace {
BackgroundView*& CurrentViewPointer() {
  static BackgroundView* current = nullptr;
  return current;
}
PicturePlacement& Placement() {
  static PicturePlacement placement;
  return placement;
}
}  // namespace

BackgroundView& CurrentBackgroundView() {
  BackgroundView* current = CurrentViewPointer();
  // Setting a null view is allowed and brings back the shared fallback, which is created when
  // first needed.
  if (current != nullptr) return *current;
  static BackgroundView fallback;
  return fallback;
}

void SetCurrentBackgroundView(BackgroundView* view) { CurrentViewPointer() = view; }

// The old pointer is saved before the body replaces it, so scopes can nest if they end in reverse
// order. The view is not owned and must outlive its scope.
CurrentBackgroundViewScope::CurrentBackgroundViewScope(BackgroundView* view)
    : previous_(CurrentViewPointer()) {
  SetCurrentBackgroundView(view);
}
CurrentBackgroundViewScope::~CurrentBackgroundViewScope() { SetCurrentBackgroundView(previous_); }

// The reference is to the one shared placement, so a caller that keeps it sees later publications
// as well.
const PicturePlacement& PublishedPlacement() { return Placement(); }
void PublishPlacement(const PicturePlacement& placement) { Placement() = placement; }

}  // namespace vistrello

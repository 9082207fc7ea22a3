// Headless renders of the plain light: where the picture's pixels land in each
// picture mode, and compositions through the render-target pair.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lights/background_view.h"
#include "lights/light_base.h"
#include "lights/light_image.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "render/mesh.h"

namespace vistrello {
namespace {

constexpr std::uint32_t kTarget = 64;
// None of the four quadrants uses this colour, so a blue pixel tells the border from the picture.
constexpr D3DCOLOR kBorder = 0xFF0000FF;  // blue
// The picture: four quadrants, 32 x 16 pixels.
constexpr D3DCOLOR kTopLeft = 0xFFFF0000, kTopRight = 0xFF00FF00, kBottomLeft = 0xFFFFFF00,
                   kBottomRight = 0xFF00FFFF;

// The solid colour is ignored when quadrants is true. The split falls at w / 2 and h / 2, so for
// 32 x 16 the right half starts at column 16 and the bottom half at row 8.
std::shared_ptr<gfx::Texture> SolidOrQuadrants(gfx::Device& device, std::uint32_t w,
                                               std::uint32_t h, bool quadrants, D3DCOLOR solid) {
  auto texture = device.CreateTexture(w, h, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
  gfx::LockedRect rect = texture->LockRect(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows are stepped by the pitch in bytes, which may be larger than w * 4; the cast to a 32-bit
    // pointer comes only after that step.
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(rect.bits) +
                                                 static_cast<std::ptrdiff_t>(y) * rect.pitch);
    for (std::uint32_t x = 0; x < w; ++x) {
      D3DCOLOR c = solid;
      if (quadrants) {
        const bool right = x >= w / 2, bottom = y >= h / 2;
        c = bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
      }
      row[x] = c;  // A8R8G8B8 memory order is B, G, R, A: the little-endian ARGB word
    }
  }
  texture->UnlockRect(0);
  return texture;
}

// Reads bytes in R, G, B, A order and packs them as ARGB, so FF 00 00 FF becomes 0xFFFF0000, the
// top left colour. The coordinates are not checked and must lie inside the image.
D3DCOLOR Pixel(const gfx::Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return (D3DCOLOR{p[3]} << 24) | (D3DCOLOR{p[0]} << 16) | (D3DCOLOR{p[1]} << 8) | p[2];
}

// Compares the four channels one at a time, alpha included, so a difference in one cannot carry
// into the next. With tolerance 8, red FF matches F7 but not F6.
bool Near(D3DCOLOR a, D3DCOLOR b, int tolerance = 8) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF),
              cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

// A macro, so that a failure is reported at the line of the calling test. The arguments are
// evaluated again for the message when the check fails. The coordinates print in decimal because
// std::hex comes after them.
#define EXPECT_PIXEL(image, x, y, color)                                              \
  EXPECT_TRUE(Near(Pixel(image, x, y), color))                                        \
      << "pixel (" << (x) << ", " << (y) << ") is " << std::hex << Pixel(image, x, y) \
      << ", expected " << (color)

class LightRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device = gfx::CreateHeadlessDevice(kTarget, kTarget, {}, &error);
    // A fatal failure here skips the test body but TearDown still runs, where resetting the empty
    // pointers does nothing.
    ASSERT_NE(device, nullptr) << error;
    deviceScope = std::make_unique<CurrentDeviceScope>(device.get());
    picture = SolidOrQuadrants(*device, 32, 16, true, 0);
    border = SolidOrQuadrants(*device, 4, 4, false, kBorder);
    // Has to be set before the light loads its pictures. It captures this, so TearDown must remove
    // it before the fixture goes away.
    SetLightImageResolver([this](const DS_FileLink3& link) {
      // Stamp 6 is the border link of a new light; other links get the quadrant picture. The last
      // number equals height over width: 4 / 4 = 1 and 16 / 32 = 0.5.
      if (link.stamp == 6) return LightImage{border, 4, 4, 1.0f};
      return LightImage{picture, 32, 16, 0.5f};
    });
    light = std::make_unique<DS_2D_Light>();
    light->InitDeviceObjects();
    light->RestoreDeviceObjects();
  }
  // The light goes first, while its device is still the current one; the scope that makes the
  // device current ends last.
  void TearDown() override {
    light.reset();
    SetLightImageResolver(nullptr);
    deviceScope.reset();
  }

  // The mode is set before Resize and Update so that both work with it. RenderPicture clears the
  // target, so the background has to be drawn after it or the borders would be lost.
  gfx::Image DrawFrame(std::uint32_t mode) {
    view.pictureMode = mode;
    light->Resize(kTarget, kTarget);
    light->Update(0);
    device->BeginScene();
    light->RenderPicture(false);
    light->RenderBackground(false);
    device->EndScene();
    return device->ReadRenderTarget(device->GetBackBuffer());
  }

  // Members are destroyed in reverse order, so the device declared first outlives the textures,
  // and the view outlives the scope pointing at it.
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> deviceScope;
  BackgroundView view;
  CurrentBackgroundViewScope viewScope{&view};
  std::shared_ptr<gfx::Texture> picture, border;
  std::unique_ptr<DS_2D_Light> light;
};

// A mirrored quad has its corners in the opposite winding, and culling would drop it. The layer
// callbacks call this just before drawing.
void NoCulling() {
  GetCurrentDevice()->SetRenderState(gfx::RenderState::CullMode,
                                     static_cast<std::uint32_t>(gfx::Cull::None));
}

TEST_F(LightRenderTest, FitShowsTheWholePictureBetweenBorders) {
  // 32 x 16 on 64 x 64: the picture covers rows 16..47.
  const gfx::Image image = DrawFrame(PictureMode::kFit);
  EXPECT_PIXEL(image, 10, 5, kBorder);
  EXPECT_PIXEL(image, 50, 58, kBorder);
  EXPECT_PIXEL(image, 10, 20, kTopLeft);
  EXPECT_PIXEL(image, 54, 20, kTopRight);
  EXPECT_PIXEL(image, 10, 43, kBottomLeft);
  EXPECT_PIXEL(image, 54, 43, kBottomRight);
  // The quadrant boundary of the picture sits at the target's centre line.
  EXPECT_PIXEL(image, 30, 30, kTopLeft);
  EXPECT_PIXEL(image, 33, 33, kBottomRight);
  // Right and bottom are exclusive: 32 x 16 doubled is 64 x 32, leaving (64 - 32) / 2 = 16 rows
  // above and below. The scene size stays that of the picture, not of the scaled rectangle.
  EXPECT_EQ(view.fitRect, (RECT{0, 16, 64, 48}));
  EXPECT_FLOAT_EQ(PublishedPlacement().sceneWidth, 32.0f);
  EXPECT_FLOAT_EQ(PublishedPlacement().sceneHeight, 16.0f);
}

TEST_F(LightRenderTest, StretchFillsTheTargetOnBothAxes) {
  const gfx::Image image = DrawFrame(PictureMode::kStretch);
  EXPECT_PIXEL(image, 2, 2, kTopLeft);
  EXPECT_PIXEL(image, 61, 2, kTopRight);
  EXPECT_PIXEL(image, 2, 61, kBottomLeft);
  EXPECT_PIXEL(image, 61, 61, kBottomRight);
  // The axes scale apart, 64 / 32 = 2 across and 64 / 16 = 4 down, so the quadrants still meet at
  // (32, 32). The samples keep a little off that seam.
  EXPECT_PIXEL(image, 30, 29, kTopLeft);
  EXPECT_PIXEL(image, 33, 34, kBottomRight);
}

TEST_F(LightRenderTest, FillCropsTheSidesAndCoversTheTarget) {
  // Scaled by 2 about the centre: columns 16..47 of the target show the
  // picture's middle half, rows 0..63 its full height.
  const gfx::Image image = DrawFrame(PictureMode::kFill);
  EXPECT_PIXEL(image, 2, 2, kTopLeft);
  EXPECT_PIXEL(image, 61, 61, kBottomRight);
  EXPECT_PIXEL(image, 2, 61, kBottomLeft);
  for (int y : {0, 63}) {
    // Neither the border nor the clear colour may show in the first and last rows, so the picture
    // itself reaches both edges.
    EXPECT_FALSE(Near(Pixel(image, 20, y), kBorder));
    EXPECT_FALSE(Near(Pixel(image, 20, y), 0xFFF00FFF));
  }
}

TEST_F(LightRenderTest, PictureClearsToTheMarkerColourFirst) {
  SetLightImageResolver([](const DS_FileLink3&) { return LightImage{}; });
  // SetUp has already loaded the pictures, so the new resolver takes effect only with another
  // load. With an empty image nothing covers the clear colour.
  light->LoadPicture();
  device->BeginScene();
  light->RenderPicture(false);
  device->EndScene();
  const gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
  EXPECT_PIXEL(image, 32, 32, 0xFFF00FFF);
}

// A layer that draws a texture (or a solid colour) over the whole target with
// pre-transformed vertices.
struct RhwTexVertex {
  // The flags must match the field order below: position with rhw, then colour, then one texture
  // coordinate pair. XYZRHW positions are target pixels and skip the vertex transform.
  static constexpr std::uint32_t kFVF = gfx::FVF::XYZRHW | gfx::FVF::Diffuse | gfx::FVF::Tex1;
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  float u, v;
};

class ScreenQuad : public DS_SimpleMesh<RhwTexVertex> {
 public:
  // Texture coordinate (0, 0) sits at (x0, y0) and (1, 1) at (x1, y1), so swapped corners mirror
  // the texture: x0 = 64 with x1 = 0 puts its left edge on the right.
  ScreenQuad(float x0, float y0, float x1, float y1) {
    CreateVertexBuffer(4, gfx::Usage::WriteOnly, gfx::Pool::Managed);
    primitiveType = gfx::PrimitiveType::TriangleStrip;
    primitiveCount = 2;
    // Direct3D 9 puts pixel centres at whole coordinates, so the half pixel shift lines texels up
    // with pixels. The strip order is bottom left, top left, bottom right, top right.
    const RhwTexVertex v[4] = {{x0 - 0.5f, y1 - 0.5f, 0, 1, 0xFFFFFFFF, 0, 1},
                               {x0 - 0.5f, y0 - 0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                               {x1 - 0.5f, y1 - 0.5f, 0, 1, 0xFFFFFFFF, 1, 1},
                               {x1 - 0.5f, y0 - 0.5f, 0, 1, 0xFFFFFFFF, 1, 0}};
    void* data = nullptr;
    vertexBuffer->Lock(0, 0, &data);
    std::memcpy(data, v, sizeof(v));
    vertexBuffer->Unlock();
  }
};

TEST_F(LightRenderTest, LayerNeedingTheSceneSeesWhatWasDrawnBeforeIt) {
  view.pictureMode = PictureMode::kStretch;
  light->Resize(kTarget, kTarget);
  auto marker = SolidOrQuadrants(*device, 4, 4, false, 0xFFFFFFFF);
  ScreenQuad corner(0, 0, 16, 16);              // the plain layer: white square at the top left
  ScreenQuad mirrored(kTarget, 0, 0, kTarget);  // scene layer: the scene, mirrored left-right
  std::shared_ptr<gfx::Texture> seen;

  // An entry holds whether the layer needs the scene, whether it is enabled, and its draw call.
  // The list is drawn from the back: the white corner comes last here but is drawn first, so the
  // mirrored layer can see it.
  std::vector<DS_2D_Light::LayerEntry> layers = {
      {[] { return true; }, [] { return true; },
       [&](DS_2D_Light& l) {
         // Copies the shared pointer, because the slot itself is set back to the picture's texture
         // once the layers are done.
         seen = *l.SceneTextureSlot();
         NoCulling();
         l.DrawAlphaTextured(&mirrored, seen);
       }},
      {[] { return false; }, [] { return true; },
       [&](DS_2D_Light& l) { l.DrawAlphaTextured(&corner, marker); }},
  };
  device->BeginScene();
  light->BeginComposition();
  light->RenderPicture(false);
  // The first argument matches the number of entries that need the scene, here one.
  light->RenderLayerEntries(1, layers);
  light->RenderBackground(false);
  device->EndScene();
  ASSERT_NE(seen, nullptr);
  EXPECT_NE(seen, light->pictureQuad.sourceTexture);
  EXPECT_EQ(*light->SceneTextureSlot(), light->pictureQuad.sourceTexture);  // restored
  const gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
  // The white square drawn before the scene layer, now mirrored to the top right.
  EXPECT_PIXEL(image, 56, 8, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 8, 8, kTopRight);
  EXPECT_PIXEL(image, 56, 56, kBottomLeft);
}

TEST_F(LightRenderTest, TwoSceneLayersComposeInTurn) {
  view.pictureMode = PictureMode::kStretch;
  light->Resize(kTarget, kTarget);
  ScreenQuad mirroredX(kTarget, 0, 0, kTarget);
  ScreenQuad mirroredY(0, kTarget, kTarget, 0);
  std::vector<std::shared_ptr<gfx::Texture>> seen;
  // Drawn from the back again: mirroredX runs first and fills seen[0], then mirroredY takes that
  // result as seen[1].
  std::vector<DS_2D_Light::LayerEntry> layers = {
      {[] { return true; }, [] { return true; },
       [&](DS_2D_Light& l) {
         seen.push_back(*l.SceneTextureSlot());
         NoCulling();
         l.DrawAlphaTextured(&mirroredY, seen.back());
       }},
      {[] { return true; }, [] { return true; },
       [&](DS_2D_Light& l) {
         seen.push_back(*l.SceneTextureSlot());
         NoCulling();
         l.DrawAlphaTextured(&mirroredX, seen.back());
       }},
  };
  device->BeginScene();
  light->BeginComposition();
  light->RenderPicture(false);
  light->RenderLayerEntries(2, layers);
  device->EndScene();
  ASSERT_EQ(seen.size(), 2u);
  // A layer cannot sample the texture it draws into, so the second one has to read from the other
  // texture of the pair.
  EXPECT_NE(seen[0], seen[1]);  // the two textures of the pair, in turn
  const gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
  // Mirrored on both axes: the picture turned half a turn.
  EXPECT_PIXEL(image, 4, 4, kBottomRight);
  EXPECT_PIXEL(image, 59, 59, kTopLeft);
  EXPECT_PIXEL(image, 59, 4, kBottomLeft);
}

TEST_F(LightRenderTest, DisabledLayerIsNotDrawnButStillTakesTheScene) {
  view.pictureMode = PictureMode::kStretch;
  light->Resize(kTarget, kTarget);
  int drawn = 0;
  // It needs the scene but is disabled, so the count passed below is still one although its draw
  // call must not run.
  std::vector<DS_2D_Light::LayerEntry> layers = {
      {[] { return true; }, [] { return false; }, [&](DS_2D_Light&) { ++drawn; }},
  };
  device->BeginScene();
  light->BeginComposition();
  light->RenderPicture(false);
  light->RenderLayerEntries(1, layers);
  device->EndScene();
  EXPECT_EQ(drawn, 0);
  // The composition ended: drawing is back on the back buffer.
  device->Clear(gfx::ClearFlags::Target, 0xFF00FF00, 1.0f, 0);
  // The stretched picture is red at (5, 5), so green can only come from the Clear above having
  // reached the back buffer.
  EXPECT_PIXEL(device->ReadRenderTarget(device->GetBackBuffer()), 5, 5, 0xFF00FF00);
}

TEST_F(LightRenderTest, OffscreenPlacementNestsAndRestores) {
  view.pictureMode = PictureMode::kFit;
  light->Resize(kTarget, kTarget);
  RenderTargetPair canvas(device.get());
  canvas.Create(16, 16);
  // The light takes the canvas size, 64 to 16, and the current view takes the given mode.
  // EndOffscreen must bring back both, and the depth returns to 0.
  light->BeginOffscreen(canvas, PictureMode::kComposition);
  EXPECT_TRUE(light->offscreen);
  EXPECT_EQ(light->width, 16u);
  EXPECT_EQ(view.pictureMode, PictureMode::kComposition);
  light->EndOffscreen();
  EXPECT_FALSE(light->offscreen);
  EXPECT_EQ(light->width, kTarget);
  EXPECT_EQ(view.pictureMode, PictureMode::kFit);
  EXPECT_EQ(OffscreenDepth(), 0u);
  light->EndOffscreen();  // unbalanced: nothing to return to
  EXPECT_EQ(light->width, kTarget);
}

}  // namespace
}  // namespace vistrello

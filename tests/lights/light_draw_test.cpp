// The light's draw operations on a headless device: effect draws, coloured
// draws with blending, mesh sets with their winding flag, vertex-coloured quads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lights/background_view.h"
#include "lights/light_base.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "render/mesh.h"
#include "render/pass_profile_device.h"
#include "tests/support/pixels.h"

namespace vistrello {
namespace {

// Draws small scenes through DS_2D_Light on a 32 x 32 headless device and judges them by the
// pixels read back, the states left on the device and, for the picture pass, the recorded passes.
// The fixture makes the device current before it builds the light, then gives the light a picture
// quad that fills the target with plain white, so colours come from the draw under test. Tests
// usually hand their draw to Frame, which opens the scene, clears, draws and reads the back
// buffer. Device states outlive Frame, and several tests read them afterwards.
constexpr int kSize = 32;

std::uint32_t Rgb(const gfx::Image& image, int x, int y) { return testing::PixelRgb(image, x, y); }

// The default tolerance of 3 leaves room for rounding in blending; the half-transparent quads
// tighten it to 2.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  return testing::RgbNear(a, b, tolerance);
}

// Copies the vertices byte for byte, so V must have the layout of the buffer's vertex format, and
// the buffer must already exist with room for them. Callers name V themselves because a braced
// list gives template deduction nothing to work from.
template <class V>
void Fill(MeshGeometry& mesh, const std::vector<V>& vertices) {
  void* data = nullptr;
  mesh.vertexBuffer->Lock(0, 0, &data);
  std::memcpy(data, vertices.data(), vertices.size() * sizeof(V));
  mesh.vertexBuffer->Unlock();
}

class LightDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A failed assertion here ends SetUp and gtest then skips the test body, but TearDown still
    // runs; its resets accept the pointers that are still null.
    device = gfx::CreateHeadlessDevice(kSize, kSize, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    // Comes before the light is built, because none of the light's setup calls below is handed a
    // device.
    scope = std::make_unique<CurrentDeviceScope>(device.get());
    white = device->CreateTexture(2, 2, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
    gfx::LockedRect rect = white->LockRect(0);
    // A row is 2 texels of 4 bytes, so 8 bytes are set, while the step between rows is the pitch,
    // which may be larger.
    for (int y = 0; y < 2; ++y)
      std::memset(static_cast<std::uint8_t*>(rect.bits) + y * rect.pitch, 0xFF, 8);
    white->UnlockRect(0);
    light = std::make_unique<DS_2D_Light>();
    light->InitDeviceObjects();
    light->pictureQuad.Create();
    light->pictureQuad.SetPositions(kSize, kSize);
    // The quad is told its picture is 32 x 32 although the texture has 2 x 2 texels; as the
    // texture is one plain colour, the stretching cannot show.
    light->pictureQuad.textureWidth = light->pictureQuad.textureHeight = kSize;
    light->pictureQuad.texture = white;
    view.pictureMode = PictureMode::kStretch;
    light->Resize(kSize, kSize);
    light->Update(0);
  }
  // The light goes first, while its device is still the current one.
  void TearDown() override {
    light.reset();
    scope.reset();
  }
  // Reads the target after EndScene, once the draw is complete. The clear colour is chosen by the
  // test so that an undrawn pixel can be told from a drawn one.
  gfx::Image Frame(D3DCOLOR clear, const std::function<void()>& draw) {
    device->BeginScene();
    device->Clear(gfx::ClearFlags::Target, clear, 1, 0);
    draw();
    device->EndScene();
    return device->ReadRenderTarget(device->GetBackBuffer());
  }

  // Declared first and so destroyed last: the white texture, which TearDown leaves alone, is
  // released while its device still exists.
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> scope;
  BackgroundView view;
  // Holds the address of view and must stay declared after it. As a member it is in place before
  // SetUp creates the light.
  CurrentBackgroundViewScope viewScope{&view};
  std::shared_ptr<gfx::Texture> white;
  std::unique_ptr<DS_2D_Light> light;
};

TEST_F(LightDrawTest, PictureQuadThroughAnEffect) {
  auto result = gfx::CreateEffect(*device, std::string_view(R"(
float4 BlendColor = {1, 1, 1, 1};
texture Texture1 { Address = Clamp; Filter = Point; }
technique Main {
  pass {
    fragment { void main() { fragColor = texture(Texture1, vs_tex0.xy) * BlendColor; } }
  }
}
)"));
  ASSERT_NE(result.effect, nullptr) << result.error;
  // Replaces the white that the effect text declares as default. White texture times red gives
  // red; a white result would mean the parameter had not arrived.
  const float red[4] = {1, 0, 0, 1};
  result.effect->SetFloatArray("BlendColor", red, 4);
  result.effect->SetTexture("Texture1", white);
  const gfx::Image image =
      Frame(0xFF000000, [&] { light->DrawWithEffect(light->PictureQuadRecord(), *result.effect); });
  // Two opposite corners, at 1 and at 30, show that the quad reaches across the target.
  EXPECT_TRUE(Near(Rgb(image, 1, 1), 0xFF0000));
  EXPECT_TRUE(Near(Rgb(image, kSize - 2, kSize - 2), 0xFF0000));
}

// The picture pass leaves its clear out where the picture then writes every
// pixel of the target without reading it: the frame is the same whatever the
// target held. Where the picture may let the target show through, or may not
// cover all of it, the clear stays.
struct PictureClearCase {
  const char* name;
  bool opaque;        // the picture has no alpha
  bool blend;         // blending by source alpha is on
  bool depthTest;     // depth testing is on
  float width;        // of the picture's quad (the target is kSize wide)
  bool hidden;        // the first layer replaces the picture
  bool clearLeftOut;  // expected
};

// Each case is checked three ways: by what PictureReplacesTarget answers, by the number of clears
// recorded, and by comparing frames that began green and red.
TEST_F(LightDrawTest, PicturePassLeavesOutAClearThatChangesNoPixel) {
  // The same 0x80 bytes serve both formats: with A8R8G8B8 the top byte is a half-transparent
  // alpha, with X8R8G8B8 it carries no alpha.
  const auto texture = [&](gfx::Format format) {
    auto made = device->CreateTexture(2, 2, 1, 0, format, gfx::Pool::Managed);
    gfx::LockedRect rect = made->LockRect(0);
    for (int y = 0; y < 2; ++y)
      std::memset(static_cast<std::uint8_t*>(rect.bits) + y * rect.pitch, 0x80, 8);
    made->UnlockRect(0);
    return made;
  };
  const auto opaque = texture(gfx::Format::X8R8G8B8), translucent = texture(gfx::Format::A8R8G8B8);
  const float full = static_cast<float>(kSize);
  const PictureClearCase cases[] = {
      {"opaque, blended", true, true, false, full, false, true},
      {"opaque, not blended", true, false, false, full, false, true},
      {"translucent, not blended", false, false, false, full, false, true},
      {"translucent, blended", false, true, false, full, false, false},
      {"depth tested", true, false, true, full, false, false},
      {"a pixel short of the target", true, false, false, full - 1.0f, false, false},
      {"translucent and hidden", false, true, false, full, true, true},
  };
  // From here the light finds the recording device as the current one. The test's own clear goes
  // straight to the wrapped device, and before StartRecording, so it is not counted.
  PassProfileDevice profiled(*device);
  const CurrentDeviceScope profiledScope(&profiled);
  using RS = gfx::RenderState;
  for (const PictureClearCase& c : cases) {
    light->pictureQuad.texture = c.opaque ? opaque : translucent;
    // With a width of 31 the quad leaves one column of the 32 uncovered, and there the old
    // contents would show without a clear.
    light->pictureQuad.SetPositions(c.width, full);
    const auto frame = [&](D3DCOLOR before, std::size_t* clears) {
      device->BeginScene();
      device->Clear(gfx::ClearFlags::Target, before, 1, 0);
      device->SetRenderState(RS::AlphaBlendEnable, c.blend ? 1 : 0);
      device->SetRenderState(RS::ZEnable, c.depthTest ? 1 : 0);
      light->SetPictureHidden(c.hidden);
      // Asked once blending, depth test and hiding are set, because the answer depends on them and
      // RenderPicture must meet the same conditions.
      EXPECT_EQ(light->PictureReplacesTarget(*device), c.clearLeftOut) << c.name;
      profiled.StartRecording();
      light->RenderPicture(false);
      *clears = 0;
      for (const PassRecord& pass : profiled.TakeFrame())
        *clears += pass.label.ends_with("| clear") ? 1 : 0;
      // Hiding and depth testing are undone for the next frame; blending needs no undoing because
      // each frame sets it again.
      light->SetPictureHidden(false);
      device->SetRenderState(RS::ZEnable, 0);
      device->EndScene();
      return device->ReadRenderTarget(device->GetBackBuffer());
    };
    std::size_t clears = 0;
    const gfx::Image overGreen = frame(0xFF00FF00, &clears);
    EXPECT_EQ(clears, c.clearLeftOut ? 0u : 1u) << c.name;
    // A hidden picture is replaced by the first layer, which this test does not draw, so the
    // starting colour may remain and the two frames cannot be compared.
    if (c.hidden) continue;
    const gfx::Image overRed = frame(0xFFFF0000, &clears);
    EXPECT_EQ(overGreen.rgba, overRed.rgba) << c.name;
  }
}

// A border quad is drawn unless it covers no pixel centre of the viewport;
// an edge on a centre keeps the pixel only where it is a left or top edge.
TEST_F(LightDrawTest, BorderQuadsOutsideTheViewportAreLeftOut) {
  // Pixel centres lie on whole numbers, so the last column and row have theirs at 31. A quad that
  // starts at 31 still covers them; one that starts at 31.5 misses.
  const float s = static_cast<float>(kSize);
  const struct {
    float left, top, right, bottom;
    bool misses;
  } cases[] = {
      {-10, 0, 0, s, true},          // right edge on the first column's centres
      {-10, 0, 0.25f, s, false},     // past them
      {s, 0, s + 10, s, true},       // beyond the last column
      {s - 1, 0, s + 10, s, false},  // left edge on the last column's centres
      {0, -10, s, 0, true},           {0, s - 1, s, s + 10, false},
      {0, s - 0.5f, s, s + 10, true}, {4, 4, 8, 8, false},
  };
  for (const auto& c : cases) {
    PictureQuad quad;
    // Corners go bottom left, top left, bottom right, top right, the order of a triangle strip.
    quad.SetPositions({D3DXVECTOR3{c.left, c.bottom, 0}, D3DXVECTOR3{c.left, c.top, 0},
                       D3DXVECTOR3{c.right, c.bottom, 0}, D3DXVECTOR3{c.right, c.top, 0}});
    EXPECT_EQ(view.QuadMissesViewport(*device, quad), c.misses)
        << c.left << " " << c.top << " " << c.right << " " << c.bottom;
  }
}

TEST_F(LightDrawTest, ColoredDrawBlendsTextureTimesDiffuse) {
  DS_IndexedMesh<DX_V::PCT> quad;
  quad.CreateBuffers(4, 6);
  Fill<DX_V::PCT>(quad, {{8, 24, 0, 0x80FF0000, 0, 1},
                         {8, 8, 0, 0x80FF0000, 0, 0},
                         {24, 24, 0, 0x80FF0000, 1, 1},
                         {24, 8, 0, 0x80FF0000, 1, 0}});
  // Two triangles that share the edge between vertices 1 and 2. Writing the second as 2, 1, 3
  // keeps both clockwise.
  const std::uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  void* data = nullptr;
  quad.indexBuffer->Lock(0, 0, &data);
  std::memcpy(data, indices, sizeof(indices));
  quad.indexBuffer->Unlock();
  const gfx::Image image = Frame(0xFF000000, [&] {
    // With white bound at stage 0, texture times diffuse is just the diffuse colour.
    device->SetTexture(0, white);
    light->DrawColored(quad, nullptr, 2);
  });
  // Alpha 0x80 is 128 / 255, so 255 * 128 / 255 = 128 = 0x80 of red over black. The pixel at 4, 4
  // lies outside the quad, which starts at 8, and keeps the clear colour.
  EXPECT_TRUE(Near(Rgb(image, 16, 16), 0x800000));  // half-transparent red over black
  EXPECT_TRUE(Near(Rgb(image, 4, 4), 0x000000));
}

// One quad with XYZ|NORMAL|TEX1 vertices, clockwise on the target.
class QuadMeshSet : public DS_MeshSet {
 public:
  explicit QuadMeshSet(std::shared_ptr<gfx::Texture> texture_) : texture(std::move(texture_)) {
    mesh.CreateVertexBuffer(4, gfx::Usage::WriteOnly, gfx::Pool::Managed);
    Fill<Vertex>(mesh, {{4, 28, 0, 0, 0, -1, 0, 1},
                        {4, 4, 0, 0, 0, -1, 0, 0},
                        {28, 28, 0, 0, 0, -1, 1, 1},
                        {28, 4, 0, 0, 0, -1, 1, 0}});
  }
  bool IsTranslucent() const override { return false; }
  std::shared_ptr<gfx::Texture> Texture() const override { return texture; }
  std::size_t ItemCount() const override { return 1; }
  // Returned by reference, so it must live as long as the set; the mesh's own matrix does.
  const D3DXMATRIX& ItemMatrix(std::size_t) const override { return mesh.localMatrix; }
  bool ItemWinding(std::size_t) const override { return winding; }
  void DrawItem(gfx::Device& device, std::size_t) override {
    device.SetStreamSource(0, mesh.vertexBuffer, 0, sizeof(Vertex));
    device.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  }

  // The order of the fields has to follow kFVF: position, normal, then one texture coordinate
  // pair. DrawItem passes the size as the stride.
  struct Vertex {
    static constexpr std::uint32_t kFVF = gfx::FVF::XYZ | gfx::FVF::Normal | gfx::FVF::Tex1;
    float x, y, z, nx, ny, nz, u, v;
  };
  DS_SimpleMesh<Vertex> mesh;
  std::shared_ptr<gfx::Texture> texture;
  bool winding = true;
};

TEST_F(LightDrawTest, MeshWindingFlagSelectsTheCullMode) {
  QuadMeshSet meshes(white);
  const gfx::Image front = Frame(0xFF000000, [&] { light->DrawMeshes(meshes); });
  EXPECT_TRUE(Near(Rgb(front, 16, 16), 0xFFFFFF));
  meshes.winding = false;  // the same quad now counts as a back face
  const gfx::Image back = Frame(0xFF000000, [&] { light->DrawMeshes(meshes); });
  EXPECT_TRUE(Near(Rgb(back, 16, 16), 0x000000));
  // The winding flag is still false, so one pass alone would show nothing, as the frame before
  // proved; the quad appears because the other face is drawn too.
  const gfx::Image both = Frame(0xFF000000, [&] { light->DrawMeshesTwoPass(meshes); });
  EXPECT_TRUE(Near(Rgb(both, 16, 16), 0xFFFFFF));
  // Culling and blending must be off again afterwards, or the next draw would inherit them.
  EXPECT_EQ(device->GetRenderState(gfx::RenderState::CullMode),
            static_cast<std::uint32_t>(gfx::Cull::None));
  EXPECT_EQ(device->GetRenderState(gfx::RenderState::AlphaBlendEnable), 0u);
}

// Positions are already in target pixels and skip the transforms. The four floats and the colour
// must stay in this order to match kFVF.
struct RhwColor {
  static constexpr std::uint32_t kFVF = gfx::FVF::XYZRHW | gfx::FVF::Diffuse;
  float x, y, z, rhw;
  D3DCOLOR diffuse;
};

TEST_F(LightDrawTest, VertexColoredQuadRestoresTheTextureArguments) {
  DS_SimpleMesh<RhwColor> quad;
  quad.CreateVertexBuffer(4, gfx::Usage::WriteOnly, gfx::Pool::Managed);
  quad.primitiveCount = 2;
  // Edges at -0.5 and 31.5 enclose the pixel centres 0 to 31, so the corner pixels are covered
  // too.
  const float e = kSize - 0.5f;
  Fill<RhwColor>(quad, {{-0.5f, e, 0, 1, 0x80000000},
                        {-0.5f, -0.5f, 0, 1, 0x80000000},
                        {e, e, 0, 1, 0x80000000},
                        {e, -0.5f, 0, 1, 0x80000000}});
  const gfx::Image image = Frame(0xFFFFFFFF, [&] { light->DrawVertexColored(&quad); });
  // Black at alpha 128 over white leaves 255 * (1 - 128 / 255) = 127 = 0x7F.
  EXPECT_TRUE(Near(Rgb(image, 0, 0), 0x7F7F7F, 2));
  EXPECT_TRUE(Near(Rgb(image, kSize - 1, kSize - 1), 0x7F7F7F, 2));
  EXPECT_EQ(device->GetTextureStageState(0, gfx::TextureStageState::ColorArg1),
            gfx::TextureArg::Texture);
  Frame(0xFFFFFFFF, [&] { light->DrawVertexColored(nullptr); });  // no geometry: nothing
}

// A fade quad at alpha 0 changes no pixel while blending goes by its alpha (its draw is
// saved); under any other blending it is drawn as given.
TEST_F(LightDrawTest, FullyTransparentQuadIsDrawnOnlyWhereItWouldShow) {
  DS_SimpleMesh<RhwColor> quad;
  quad.CreateVertexBuffer(4, gfx::Usage::WriteOnly, gfx::Pool::Managed);
  quad.primitiveCount = 2;
  const float e = kSize - 0.5f;
  Fill<RhwColor>(quad, {{-0.5f, e, 0, 1, 0x00000000},
                        {-0.5f, -0.5f, 0, 1, 0x00000000},
                        {e, e, 0, 1, 0x00000000},
                        {e, -0.5f, 0, 1, 0x00000000}});
  // The flag is set by hand and goes with the alpha of 0 in the four vertices above.
  quad.fullyTransparent = true;
  using RS = gfx::RenderState;
  const auto blend = [&](gfx::Blend src, gfx::Blend dst) {
    device->SetRenderState(RS::SrcBlend, static_cast<std::uint32_t>(src));
    device->SetRenderState(RS::DestBlend, static_cast<std::uint32_t>(dst));
  };
  const gfx::Image kept = Frame(0xFFFFFFFF, [&] {
    // Source times 0 plus target times 1 leaves the white as it was, so leaving the draw out
    // changes nothing.
    blend(gfx::Blend::SrcAlpha, gfx::Blend::InvSrcAlpha);
    light->DrawVertexColored(&quad);
  });
  EXPECT_TRUE(Near(Rgb(kept, 8, 8), 0xFFFFFF));
  EXPECT_EQ(device->GetRenderState(RS::AlphaBlendEnable), 1u) << "the states are set all the same";
  EXPECT_EQ(device->GetTextureStageState(0, gfx::TextureStageState::ColorArg1),
            gfx::TextureArg::Texture);
  const gfx::Image painted = Frame(0xFFFFFFFF, [&] {
    // Here the source replaces the target whatever its alpha, so the black must appear although
    // the quad is flagged transparent.
    blend(gfx::Blend::One, gfx::Blend::Zero);
    light->DrawVertexColored(&quad);
  });
  EXPECT_TRUE(Near(Rgb(painted, 8, 8), 0x000000));
}

}  // namespace
}  // namespace vistrello

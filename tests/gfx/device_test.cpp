// Defaults, state persistence, clears, render-target switching, validation of
// outside input, device loss and reset, custom programs, several devices.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/gfx/gfx_test_util.h"

namespace vistrello::gfx::testing {
namespace {

using TSS = TextureStageState;

// The quad spans half the target in both directions, so the centre shows the quad and the corners
// keep the clear colour.
TEST_F(DeviceTest, ClearAndVertexColourQuad) {
  State(RenderState::Lighting, 0);
  ClearAll(0xFFFF0000);
  EXPECT_TRUE(NearColor(Probe(1, 1), 0xFF0000, 0));
  ASSERT_EQ(DrawColorQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFF00FF00), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), 0x00FF00, 0));
  EXPECT_TRUE(NearColor(Probe(2, 2), 0xFF0000, 0));
}

// The device starts from the Direct3D 9 defaults.
TEST_F(DeviceTest, StartsFromDirect3DDefaults) {
  // Float states are stored as their bit patterns, hence FloatBits for the fog range. ZENABLE is 1
  // because this device has an automatic depth buffer; the next test covers the other case.
  const struct {
    RenderState state;
    std::uint32_t value;
  } renderStates[] = {{RenderState::ZEnable, 1},
                      {RenderState::ZWriteEnable, 1},
                      {RenderState::ZFunc, U(Cmp::LessEqual)},
                      {RenderState::Lighting, 1},
                      {RenderState::CullMode, U(Cull::CCW)},
                      {RenderState::FogEnable, 0},
                      {RenderState::ShadeMode, U(ShadeMode::Gouraud)},
                      {RenderState::AlphaBlendEnable, 0},
                      {RenderState::SrcBlend, U(Blend::One)},
                      {RenderState::DestBlend, U(Blend::Zero)},
                      {RenderState::SpecularEnable, 0},
                      {RenderState::Ambient, 0},
                      {RenderState::ColorVertex, 1},
                      {RenderState::DiffuseMaterialSource, U(MaterialSource::Color1)},
                      {RenderState::TextureFactor, 0xffffffff},
                      {RenderState::FogStart, FloatBits(0.0f)},
                      {RenderState::FogEnd, FloatBits(1.0f)},
                      {RenderState::DitherEnable, 0},
                      {RenderState::LocalViewer, 1},
                      {RenderState::NormalizeNormals, 0},
                      {RenderState::Clipping, 1},
                      {RenderState::ColorWriteEnable, 0x0f}};
  for (const auto& s : renderStates) {
    EXPECT_EQ(device->GetRenderState(s.state), s.value) << "render state " << U(s.state);
  }
  // Just stage 0 starts enabled. A stage reads the coordinate set of its own number until told
  // otherwise.
  for (std::uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::ColorOp),
              U(stage == 0 ? TextureOp::Modulate : TextureOp::Disable));
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::AlphaOp),
              U(stage == 0 ? TextureOp::SelectArg1 : TextureOp::Disable));
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::ColorArg1), TextureArg::Texture);
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::ColorArg2), TextureArg::Current);
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::AlphaArg2), TextureArg::Current);
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::TexCoordIndex), stage);
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::TextureTransformFlags), 0u);
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::ResultArg), TextureArg::Current);
    EXPECT_EQ(device->GetTextureStageState(stage, TSS::Constant), 0xffffffffu);
  }
  EXPECT_EQ(device->GetSamplerState(1, SamplerState::AddressU), U(TextureAddress::Wrap));
  EXPECT_EQ(device->GetSamplerState(1, SamplerState::MinFilter), U(TextureFilter::Point));
  EXPECT_EQ(device->GetSamplerState(1, SamplerState::MagFilter), U(TextureFilter::Point));
  EXPECT_EQ(device->GetSamplerState(1, SamplerState::MipFilter), U(TextureFilter::None));
  EXPECT_EQ(device->GetSamplerState(1, SamplerState::MaxMipLevel), 0u);
  // The viewport starts out covering the whole back buffer.
  const Viewport vp = device->GetViewport();
  EXPECT_EQ(vp.width, 64u);
  EXPECT_EQ(vp.height, 64u);
}

// The option decides the starting value alone: taking the depth surface away later leaves ZENABLE
// at 1, as DepthClearWithoutDepthBufferFails checks.
TEST_F(DeviceTest, ZEnableStartsFalseWithoutAutomaticDepth) {
  DeviceOptions options;
  options.autoDepthStencil = false;
  MakeDevice(16, 16, options);
  EXPECT_EQ(device->GetRenderState(RenderState::ZEnable), 0u);
  EXPECT_EQ(device->GetDepthStencilSurface(), nullptr);
}

// With the default CCW culling and LIGHTING TRUE, an unlit clockwise quad is
// drawn black; states stay set across draws until set again.
TEST_F(DeviceTest, StatesPersistAcrossDraws) {
  ClearAll(0xffffffff);
  // Ambient is 0 and no light is set, so the red vertex colour does not show and the left half
  // turns black.
  ASSERT_EQ(DrawColorQuad(-1, -1, 0, 1, 0xffff0000), Result::Ok);  // lit without lights
  State(RenderState::Lighting, 0);
  ASSERT_EQ(DrawColorQuad(0, -1, 1, 1, 0xffff0000), Result::Ok);
  // Covers the lower right quarter without setting lighting again. It lies at the same depth as
  // the red quad, and the default LESSEQUAL lets it through.
  ASSERT_EQ(DrawColorQuad(0, -1, 1, 0, 0xff00ff00), Result::Ok);
  EXPECT_EQ(device->GetRenderState(RenderState::Lighting), 0u);
  const Image image = Read();
  EXPECT_TRUE(NearColor(Argb(image, 16, 32), 0x000000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 48, 16), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 48, 48), 0x00ff00, 0));
}

// ---------------------------------------------------------------------------
// Clears.

TEST_F(DeviceTest, ClearIsLimitedToViewportAndScissor) {
  ClearAll(0xffffffff);
  // Covers columns 16 to 31 and rows 12 to 23. The probes below take the first and last pixel
  // inside and the diagonal neighbours just outside.
  ASSERT_EQ(device->SetViewport(Viewport{16, 12, 16, 12, 0, 1}), Result::Ok);
  ASSERT_EQ(device->Clear(ClearFlags::Target, 0xff0000ff, 1, 0), Result::Ok);
  Image image = Read();
  EXPECT_TRUE(NearColor(Argb(image, 16, 12), 0x0000ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 31, 23), 0x0000ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 15, 11), 0xffffff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 32, 24), 0xffffff, 0));
  State(RenderState::ScissorTestEnable, 1);
  // Reaches past the viewport on the right and at the top and bottom, so the clear is held to the
  // overlap, columns 20 to 31. Column 18 is inside the viewport but left of the scissor and stays
  // blue.
  ASSERT_EQ(device->SetScissorRect(RECT{20, 0, 64, 64}), Result::Ok);
  State(RenderState::ColorWriteEnable, 0);  // ignored by Clear
  ASSERT_EQ(device->Clear(ClearFlags::Target, 0xffff0000, 1, 0), Result::Ok);
  image = Read();
  EXPECT_TRUE(NearColor(Argb(image, 18, 14), 0x0000ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 22, 14), 0xff0000, 0));
}

// A depth clear with no depth buffer fails as a whole and clears nothing;
// a colour-only clear works.
TEST_F(DeviceTest, DepthClearWithoutDepthBufferFails) {
  ClearAll(0xffffffff);
  // Unbinds the depth surface without touching the render state, so ZENABLE still reads 1
  // afterwards.
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), Result::Ok);
  EXPECT_EQ(device->GetRenderState(RenderState::ZEnable), 1u);
  EXPECT_EQ(device->Clear(ClearFlags::ZBuffer, 0, 1, 0), Result::InvalidCall);
  EXPECT_EQ(device->Clear(ClearFlags::Target | ClearFlags::ZBuffer, 0xffff0000, 1, 0),
            Result::InvalidCall);
  // A stencil clear follows the same rule as a depth clear.
  EXPECT_EQ(device->Clear(ClearFlags::Target | ClearFlags::Stencil, 0xffff0000, 1, 0),
            Result::InvalidCall);
  // Still white, so neither of the two combined clears has painted its red before failing.
  EXPECT_TRUE(NearColor(Probe(5, 5), 0xffffff, 0));
  EXPECT_EQ(device->Clear(ClearFlags::Target, 0xff00ff00, 1, 0), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(5, 5), 0x00ff00, 0));
  // Drawing with ZENABLE and no depth buffer behaves as if the test were off.
  State(RenderState::Lighting, 0);
  ASSERT_EQ(DrawColorQuad(-1, -1, 1, 1, 0xff0000ff, 0.9f), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(5, 5), 0x0000ff, 0));
}

// ---------------------------------------------------------------------------
// Outside input never crashes: draws beyond the buffers, bad formats and sizes.

TEST_F(DeviceTest, RejectsOutOfRangeDrawsAndResources) {
  State(RenderState::Lighting, 0);
  // Room for four vertices of 16 bytes; the limits below follow from this.
  auto vb = device->CreateVertexBuffer(4 * 16, 0, FVF::XYZ | FVF::Diffuse, Pool::Managed);
  ASSERT_NE(vb, nullptr);
  device->SetFVF(FVF::XYZ | FVF::Diffuse);
  device->SetStreamSource(0, vb, 0, 16);
  EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
  // A strip of n triangles needs n + 2 vertices: two triangles use all four, three would need a
  // fifth.
  EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 3), Result::InvalidCall);
  // The start plus 3 * 0x7FFFFFFF vertices goes beyond 32 bits; the range must be refused even so.
  EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0xFFFFFFF0u, 0x7FFFFFFF),
            Result::InvalidCall);
  // Just 4 bytes remain behind offset 60, less than one vertex. The offset is put back afterwards
  // for the indexed draws.
  device->SetStreamSource(0, vb, 60, 16);
  EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, 1), Result::InvalidCall);
  device->SetStreamSource(0, vb, 0, 16);
  // Indexed: no index buffer, too few indices, an index beyond the vertices.
  EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 1),
            Result::InvalidCall);
  // Six bytes hold three 16-bit indices, enough for one triangle starting at index 0.
  auto ib = device->CreateIndexBuffer(6, 0, Format::Index16, Pool::Managed);
  ASSERT_NE(ib, nullptr);
  void* data = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, &data), Result::Ok);
  // The highest index is 4, one more than the last vertex, so whether a draw is valid depends on
  // the base vertex.
  const std::uint16_t indices[3] = {1, 2, 4};
  std::memcpy(data, indices, 6);
  ib->Unlock();
  device->SetIndices(ib);
  EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 1),
            Result::InvalidCall);
  // Base -1 turns the indices into vertices 0, 1 and 3, which exist. Base -2 below turns index 1
  // into -1, before the start of the buffer.
  EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, -1, 0, 4, 0, 1), Result::Ok);
  EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, -2, 0, 4, 0, 1),
            Result::InvalidCall);
  // Starting at index 1 would read indices 1 to 3, and the buffer ends at 2.
  EXPECT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 1, 1),
            Result::InvalidCall);
  // Locks beyond the end.
  EXPECT_EQ(vb->Lock(60, 8, &data), Result::InvalidCall);
  // The pointer still held the address from the index buffer lock; a failed lock must overwrite it
  // with null so that it cannot be used by mistake.
  EXPECT_EQ(data, nullptr);
  // Size 0 asks for the rest of the buffer, yet an offset beyond its 64 bytes is still an error.
  EXPECT_EQ(vb->Lock(65, 0, &data), Result::InvalidCall);
  // Resources that cannot exist.
  Result r = Result::Ok;
  // The reason for a null texture comes back through the optional last argument; the calls that
  // follow leave it out.
  EXPECT_EQ(device->CreateTexture(0, 16, 1, 0, Format::A8R8G8B8, Pool::Managed, &r), nullptr);
  EXPECT_EQ(r, Result::InvalidCall);
  // At four bytes a texel this would take 2^42 bytes.
  EXPECT_EQ(device->CreateTexture(1u << 20, 1u << 20, 1, 0, Format::A8R8G8B8, Pool::Managed),
            nullptr);
  // The format is fine for sampling, as the bump tests use it, but not as a render target.
  EXPECT_EQ(device->CreateTexture(16, 16, 1, Usage::RenderTarget, Format::V8U8, Pool::Default),
            nullptr);
  EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, Format::D24S8, Pool::Managed), nullptr);
  EXPECT_EQ(device->CreateVertexBuffer(0, 0, 0, Pool::Managed), nullptr);
  EXPECT_EQ(device->CreateVertexBuffer(0xFFFFFFFFu, 0, 0, Pool::Managed), nullptr);
  EXPECT_EQ(device->CreateIndexBuffer(16, 0, Format::A8R8G8B8, Pool::Managed), nullptr);
  EXPECT_EQ(device->SetRenderState(static_cast<RenderState>(999), 1), Result::InvalidCall);
  // Stages run from 0 to 7 and samplers from 0 to 15, so 8 and 16 are the first numbers out of
  // range.
  EXPECT_EQ(device->SetTextureStageState(8, TSS::ColorOp, 1), Result::InvalidCall);
  EXPECT_EQ(device->SetSamplerState(16, SamplerState::AddressU, 1), Result::InvalidCall);
  // An FVF whose position does not fit its stride draws nothing.
  device->SetFVF(FVF::XYZRHW | FVF::Diffuse);
  // XYZRHW alone takes 16 bytes, more than the stride of 12.
  device->SetStreamSource(0, vb, 0, 12);
  EXPECT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, 1), Result::InvalidCall);
}

// A vertex format declaring more coordinate sets than its stride holds keeps
// the sets that fit (XYZ|TEX3 at stride 28 carries two pairs).
TEST_F(DeviceTest, ShortStrideKeepsElementsThatFit) {
  State(RenderState::Lighting, 0);
  ClearAll(0xff000000);
  device->SetTexture(1, MakeTexture(2, 1, {0xffff0000, 0xff00ff00}));
  // Stage 0 has no texture. Its default operation reads TEXTURE, which would end the cascade
  // before stage 1, so it selects the diffuse instead.
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  Stage(0, TSS::ColorArg1, TextureArg::Diffuse);
  Stage(1, TSS::ColorOp, U(TextureOp::SelectArg1));
  Stage(1, TSS::ColorArg1, TextureArg::Texture);
  std::vector<Word> words;
  const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  // Seven words: the position, set 0 at (0, 0) and set 1 at (0.75, 0.5). Stage 1 reads set 1 by
  // default, and u = 0.75 lies in the green texel; reading set 0 would hit the red one.
  for (const auto& p : xy) words.insert(words.end(), {p[0], p[1], 0.5f, 0, 0, 0.75f, 0.5f});
  auto vb = device->CreateVertexBuffer(4 * 28, 0, FVF::XYZ | FVF::Tex3, Pool::Managed);
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &data), Result::Ok);
  std::memcpy(data, words.data(), 4 * 28);
  vb->Unlock();
  device->SetFVF(FVF::XYZ | FVF::Tex3);
  // The stride of 28 overrules the 36 bytes that the FVF describes, so the third set has no data.
  device->SetStreamSource(0, vb, 0, 28);
  ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), 0x00ff00, 0));
}

// ---------------------------------------------------------------------------
// Device loss and reset.

TEST_F(DeviceTest, DeviceLossAndReset) {
  auto managed = MakeTexture(1, 1, {0xff112233});
  auto rt = device->CreateTexture(8, 8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default);
  auto dynamicVb = device->CreateVertexBuffer(64, Usage::Dynamic, 0, Pool::Default);
  ASSERT_TRUE(managed && rt && dynamicVb);
  State(RenderState::Lighting, 0);
  EXPECT_EQ(device->TestCooperativeLevel(), Result::Ok);
  device->SimulateDeviceLoss();
  // The first query after the loss reports DeviceLost and the next one DeviceNotReset, so the
  // order of these two lines matters. Reset follows once the second code has been seen.
  EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceLost);
  EXPECT_EQ(device->TestCooperativeLevel(), Result::DeviceNotReset);
  // Presenting keeps failing until the reset, although the query already says that the device can
  // be reset.
  EXPECT_EQ(device->Present(), Result::DeviceLost);
  EXPECT_EQ(device->Clear(ClearFlags::Target, 0, 1, 0), Result::Ok);  // does nothing
  // The new size differs from the old one in both directions, so a stale back buffer or viewport
  // shows up below.
  ASSERT_EQ(device->Reset(32, 16), Result::Ok);
  EXPECT_EQ(device->TestCooperativeLevel(), Result::Ok);
  EXPECT_EQ(device->Present(), Result::Ok);
  // The back buffer has the new size, the viewport follows, states are defaults.
  EXPECT_EQ(device->GetBackBuffer()->GetDesc().width, 32u);
  EXPECT_EQ(device->GetViewport().height, 16u);
  EXPECT_EQ(device->GetRenderState(RenderState::Lighting), 1u);
  // Default-pool objects died with the reset; managed ones live on.
  EXPECT_EQ(rt->LockRect(0).bits, nullptr);
  EXPECT_EQ(device->SetRenderTarget(0, rt->GetSurfaceLevel(0)), Result::InvalidCall);
  void* data = nullptr;
  EXPECT_EQ(dynamicVb->Lock(0, 0, &data), Result::InvalidCall);
  // The managed texture keeps its contents as well; the draw at the end reads 112233 from it
  // without a new upload.
  LockedRect r = managed->LockRect(0, Lock::ReadOnly);
  ASSERT_NE(r.bits, nullptr);
  managed->UnlockRect(0);
  // The device draws again, with recreated objects.
  State(RenderState::Lighting, 0);
  // Lighting had to be switched off again before this, as the reset brought the default back.
  ClearAll(0xff0000ff);
  device->SetTexture(0, managed);
  ASSERT_EQ(DrawTexturedQuad(-1, -1, 1, 1), Result::Ok);
  const Image image = Read();
  ASSERT_EQ(image.width, 32);
  EXPECT_TRUE(NearColor(Argb(image, 20, 8), 0x112233, 0));
}

// ---------------------------------------------------------------------------
// Custom programs.

// A fragment program over the fixed-function vertex stage reads its varyings,
// its uniforms and its samplers; an unbound sampler reads opaque black.
TEST_F(DeviceTest, FragmentProgramOverFixedFunctionVertexStage) {
  ClearAll(0xff000000);
  // The source uses fragColor without declaring it, so CreateProgram has to supply the
  // declaration. The outputs are red = diffuse * weights[1], green = texture * tint, and blue and
  // alpha from the unbound sampler.
  ProgramResult p = device->CreateProgram("", R"(
    in vec4 vs_diffuse;
    in vec4 vs_tex0;
    uniform vec4 tint;
    uniform float weights[2];
    uniform sampler2D picture;
    uniform sampler2D missing;
    void main() {
      vec4 t = texture(picture, vs_tex0.xy);
      fragColor = vec4(vs_diffuse.r * weights[1], t.g * tint.g, texture(missing, vec2(0.5)).b,
                       texture(missing, vec2(0.5)).a);
    }
  )");
  ASSERT_NE(p.program, nullptr) << p.error;
  EXPECT_TRUE(p.program->HasUniform("tint"));
  // Setting a name the program does not have returns false and is no failure of the program
  // itself.
  EXPECT_FALSE(p.program->SetFloat("notThere", 1.0f));
  EXPECT_TRUE(p.program->SetVector("tint", D3DXVECTOR4{0, 0.5f, 0, 0}));
  // The two elements differ, so an upload of just the first one would leave red at 0.
  const float weights[2] = {0.0f, 0.5f};
  EXPECT_TRUE(p.program->SetFloatArray("weights", weights, 2));
  // The value is a texture stage: the green texture goes to stage 2, and stage 3 stays empty.
  EXPECT_TRUE(p.program->SetSampler("picture", 2));
  EXPECT_TRUE(p.program->SetSampler("missing", 3));
  device->SetTexture(2, MakeTexture(1, 1, {0xff00ff00}));
  ASSERT_EQ(device->SetProgram(p.program), Result::Ok);
  State(RenderState::Lighting, 0);
  ASSERT_EQ(DrawTexturedQuad(-1, -1, 1, 1, 0xffffffff), Result::Ok);
  // Red 1 * 0.5 and green 1 * 0.5 give 0x80 each; the missing texture gives blue 0 and alpha 1.
  // Alpha is compared here.
  EXPECT_TRUE(NearColor(Probe(32, 32), 0xff808000, 1, true));
  // Back to the fixed-function pipeline.
  ASSERT_EQ(device->SetProgram(nullptr), Result::Ok);
  ASSERT_EQ(DrawColorQuad(-1, -1, 1, 1, 0xff0000ff), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), 0x0000ff, 0));
}

// A vertex program writes Direct3D clip space; matrices arrive in D3DX
// convention (GLSL `v * M`), and the device keeps pixel centres and the row
// order: a translated quad lands on exact pixels.
TEST_F(DeviceTest, VertexProgramUsesDirect3DClipSpaceAndMatrices) {
  ClearAll(0xff000000);
  // The test sets just the shift matrix. The attributes and u_worldViewProj are matched by name
  // and filled in by the device.
  ProgramResult p = device->CreateProgram(R"(
    in vec4 a_position;
    in vec4 a_diffuse;
    uniform mat4 u_worldViewProj;
    uniform mat4 shift;
    out vec4 colour;
    void main() {
      gl_Position = (vec4(a_position.xyz, 1.0) * u_worldViewProj) * shift;
      colour = a_diffuse;
    }
  )",
                                          R"(
    in vec4 colour;
    void main() { fragColor = colour; }
  )");
  ASSERT_NE(p.program, nullptr) << p.error;
  D3DXMATRIX shift{};  // translation by (+0.5, +0.5) in D3DX layout (row 3)
  // The translation sits in the last row because vectors are multiplied from the left; a
  // transposed upload would not move the quad by (0.5, 0.5).
  for (int i = 0; i < 4; ++i) shift.m[i][i] = 1;
  shift.m[3][0] = 0.5f;
  shift.m[3][1] = 0.5f;
  ASSERT_TRUE(p.program->SetMatrix("shift", shift));
  ASSERT_EQ(device->SetProgram(p.program), Result::Ok);
  // With culling off, the result does not depend on the winding that leaves the vertex program.
  State(RenderState::CullMode, U(Cull::None));
  // NDC -0.5..0 moved by +0.5 covers x 0..0.5 (columns 32..47) and y 0..0.5
  // (rows 16..31, y up).
  ASSERT_EQ(DrawColorQuad(-0.5f, -0.5f, 0, 0, 0xff00ff00), Result::Ok);
  const Image image = Read();
  // First and last covered pixel, followed by the neighbours to the left, right, above and below.
  // An offset of a single pixel or a flipped y axis fails at least one of them.
  EXPECT_TRUE(NearColor(Argb(image, 32, 16), 0x00ff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 47, 31), 0x00ff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 31, 20), 0x000000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 48, 20), 0x000000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 40, 15), 0x000000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 40, 32), 0x000000, 0));
}

// The message must name the stage that failed to compile, so that a caller with two sources knows
// which one to look at.
TEST_F(DeviceTest, ProgramErrorsAreReported) {
  ProgramResult p = device->CreateProgram("", "void main() { fragColor = undefinedThing; }");
  EXPECT_EQ(p.program, nullptr);
  EXPECT_NE(p.error.find("fragment"), std::string::npos) << p.error;
}

// ---------------------------------------------------------------------------
// Several devices take turns; each call makes its own context current.

TEST(MultipleDevicesTest, DevicesKeepTheirOwnContexts) {
  std::string error;
  // The sizes differ, so the two devices cannot be taken for each other.
  auto a = CreateHeadlessDevice(16, 16, {}, &error);
  ASSERT_NE(a, nullptr) << error;
  auto b = CreateHeadlessDevice(8, 8, {}, &error);
  ASSERT_NE(b, nullptr) << error;
  auto texA = a->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed);
  ASSERT_EQ(b->SetTexture(0, texA), Result::InvalidCall);  // belongs to the other device
  ASSERT_EQ(a->Clear(ClearFlags::Target, 0xffff0000, 1, 0), Result::Ok);
  ASSERT_EQ(b->Clear(ClearFlags::Target, 0xff00ff00, 1, 0), Result::Ok);
  // Device b was the last one used. Reading red from a shows that the call switched back to a's
  // context first; otherwise the green of b could appear here.
  const Image ia = a->ReadRenderTarget(a->GetRenderTarget(0));
  const Image ib = b->ReadRenderTarget(b->GetRenderTarget(0));
  EXPECT_TRUE(NearColor(Argb(ia, 3, 3), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(ib, 3, 3), 0x00ff00, 0));
  b.reset();
  // Objects may outlive their device without harm.
  a.reset();
  // The texture is still held here, but its device is gone, so a lock returns null bits.
  EXPECT_EQ(texA->LockRect(0).bits, nullptr);
}

TEST_F(DeviceTest, WritePngWritesImage) {
  ClearAll(0xff336699);
  const std::string path =
      (std::filesystem::temp_directory_path() / "vistrello_gfx_write_test.png").string();
  std::string error;
  ASSERT_TRUE(WritePng(path, Read(), &error)) << error;
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // A PNG file starts with one non-ASCII byte followed by the letters PNG, so the text is compared
  // from the second byte.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::filesystem::remove(path);
  Image bad;
  // Claims 4 x 4 pixels but carries no pixel data; WritePng must notice the mismatch and return
  // false.
  bad.width = 4;
  bad.height = 4;
  EXPECT_FALSE(WritePng(path, bad, &error));
}

}  // namespace
}  // namespace vistrello::gfx::testing

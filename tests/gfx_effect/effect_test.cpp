// gfx::Effect on a headless device: techniques, parameters, fixed-function
// transforms under a fragment-only pass, state save/restore and device loss.
#include "platform/gfx/effect/effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vistrello::gfx {
namespace {

// Width and height of the square back buffer. PixelProjection and the full-target quads are
// derived from it, but the probe coordinates in the tests are written for 64.
constexpr std::uint32_t kSize = 64;

// Only the diagonal is written, so this relies on a D3DXMATRIX starting out as zeros.
D3DXMATRIX Identity() {
  D3DXMATRIX m;
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// The offset goes in the last row because points are row vectors multiplied from the left, the
// same order as a_position * WorldViewProj in the shaders.
D3DXMATRIX Translation(float x, float y) {
  D3DXMATRIX m = Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  return m;
}

// Orthographic projection with x right and y DOWN in pixels of a kSize target:
// world (px, py) lands on the pixel centre grid of Direct3D (centres on integers).
D3DXMATRIX PixelProjection() {
  // Maps x from 0..64 to -1..1 and y from 0..64 to 1..-1. For example, (16, 8) becomes (-0.5,
  // 0.75). Depth passes through unchanged, so the quads' z of 0.5 stays in range.
  D3DXMATRIX m = Identity();
  m.m[0][0] = 2.0f / kSize;
  m.m[1][1] = -2.0f / kSize;
  m.m[3][0] = -1.0f;
  m.m[3][1] = 1.0f;
  return m;
}

// Copied byte for byte into the vertex buffer, so the member order must match FVF::XYZ |
// FVF::Tex1: the position, then one pair of texture coordinates. Its size is also the stream
// stride.
struct VertexXyzTex {
  float x, y, z, u, v;
};

// Channels from 0 to 255, kept as signed ints so that Pixel can return -1 for a position outside
// the image, which can't match a real colour.
struct Rgba {
  int r, g, b, a;
};

// GoogleTest builds a fresh fixture for each test, so each one starts with its own device and no
// quad. A test calls Make and SetQuad, then DrawWith, and then reads the result with ExpectPixel.
class EffectTest : public ::testing::Test {
 protected:
  // Lighting is off because the vertices carry no normals. With the depth test off, draw order
  // alone decides what is visible, so tests clear only the colour target. Culling is off so that
  // winding matters only where an effect sets it. A fatal failure here keeps the test body from
  // running.
  void SetUp() override {
    std::string error;
    device_ = CreateHeadlessDevice(kSize, kSize, {}, &error);
    ASSERT_TRUE(device_) << "no headless device: " << error;
    device_->SetRenderState(RenderState::Lighting, 0);
    device_->SetRenderState(RenderState::ZEnable, 0);
    device_->SetRenderState(RenderState::CullMode, static_cast<std::uint32_t>(Cull::None));
    device_->SetTransform(TransformState::View, Identity());
    device_->SetTransform(TransformState::Projection, PixelProjection());
    device_->SetTransform(TransformState::World, Identity());
  }

  // Returns null after recording the parser's or compiler's message. ASSERT can't be used in a
  // function that returns a value, so callers check the pointer themselves before using it.
  std::shared_ptr<Effect> Make(std::string_view text) {
    EffectResult r = CreateEffect(*device_, text);
    EXPECT_TRUE(r.effect) << r.error;
    return r.effect;
  }

  // A quad from (x0,y0) to (x1,y1) in world units with texture coordinates 0..1.
  void SetQuad(float x0, float y0, float x1, float y1) {
    // Strip order: top left, top right, bottom left, bottom right. With y pointing down this is
    // clockwise on screen, which lets the quad survive the CullMode = CCW of kBlending. The
    // texture coordinates run from 0 to 1 whatever the size of the quad.
    const VertexXyzTex v[4] = {
        {x0, y0, 0.5f, 0, 0}, {x1, y0, 0.5f, 1, 0}, {x0, y1, 0.5f, 0, 1}, {x1, y1, 0.5f, 1, 1}};
    quad_ = device_->CreateVertexBuffer(sizeof v, Usage::WriteOnly, FVF::XYZ | FVF::Tex1,
                                        Pool::Managed);
    // A fatal failure in this helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(quad_);
    void* data = nullptr;
    ASSERT_EQ(quad_->Lock(0, 0, &data), Result::Ok);
    std::memcpy(data, v, sizeof v);
    quad_->Unlock();
  }

  // Draws the quad with every pass of the effect's current technique.
  void DrawWith(Effect& effect, std::uint32_t flags = 0) {
    // Needs a quad from an earlier SetQuad. The vertex format and stream stay bound afterwards,
    // and UnsetTextureVariantFollowsTheTexture uses that to draw again by hand.
    device_->SetFVF(FVF::XYZ | FVF::Tex1);
    device_->SetStreamSource(0, quad_, 0, sizeof(VertexXyzTex));
    device_->BeginScene();
    unsigned passes = 0;
    ASSERT_EQ(effect.Begin(&passes, flags), Result::Ok);
    // Begin reports how many passes the current technique has. Each pass is closed before the next
    // one opens, and End comes after the last.
    for (unsigned i = 0; i < passes; ++i) {
      ASSERT_EQ(effect.BeginPass(i), Result::Ok);
      EXPECT_EQ(device_->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
      effect.EndPass();
    }
    effect.End();
    device_->EndScene();
  }

  // Reads the whole back buffer on each call and picks four bytes out of it. The index counts
  // pixels row by row from the top: (10, 50) is pixel 50 * 64 + 10 = 3210, so its red byte is at
  // 12840.
  Rgba Pixel(int x, int y) {
    const Image image = device_->ReadRenderTarget(device_->GetBackBuffer());
    EXPECT_EQ(image.width, static_cast<int>(kSize));
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    // An EXPECT doesn't stop the function, so an image of the wrong size still gets here and must
    // not be read past its end.
    if (i + 3 >= image.rgba.size()) return {-1, -1, -1, -1};
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
  }

  // The default tolerance absorbs rounding, such as 0.5 * 255 = 127.5 landing on 127 or 128. Tests
  // pass 0 where a pixel must still hold the clear colour exactly.
  void ExpectPixel(int x, int y, Rgba want, int tolerance = 2) {
    const Rgba got = Pixel(x, y);
    EXPECT_NEAR(got.r, want.r, tolerance) << "pixel " << x << "," << y;
    EXPECT_NEAR(got.g, want.g, tolerance) << "pixel " << x << "," << y;
    EXPECT_NEAR(got.b, want.b, tolerance) << "pixel " << x << "," << y;
    EXPECT_NEAR(got.a, want.a, tolerance) << "pixel " << x << "," << y;
  }

  // A 2x2 managed texture: top-left red, top-right green, bottom-left blue,
  // bottom-right white (A8R8G8B8 bytes B, G, R, A).
  std::shared_ptr<Texture> Checker(Pool pool = Pool::Managed) {
    // Default-pool textures are made as render targets, managed ones with no usage flags. Only
    // LostAndResetDevice asks for the default pool.
    auto t = device_->CreateTexture(2, 2, 1, pool == Pool::Default ? Usage::RenderTarget : 0,
                                    Format::A8R8G8B8, pool);
    EXPECT_TRUE(t);
    if (!t) return t;
    const std::uint8_t texels[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255},
                                       {255, 0, 0, 255, 255, 255, 255, 255}};
    const LockedRect r = t->LockRect(0);
    EXPECT_NE(r.bits, nullptr);
    if (r.bits == nullptr) return t;
    for (int y = 0; y < 2; ++y) {
      // Rows are copied one at a time because the pitch of the locked rectangle may be larger than
      // the 8 bytes of a row.
      std::memcpy(static_cast<std::uint8_t*>(r.bits) + y * r.pitch, texels[y], 8);
    }
    t->UnlockRect(0);
    return t;
  }

  // Declared before quad_, so it is destroyed after it: members go in reverse order, and the
  // buffer is released while its device still exists.
  std::unique_ptr<Device> device_;
  std::shared_ptr<VertexBuffer> quad_;
};

// Two flat colours, so a single pixel shows which technique drew. Red comes first and is therefore
// current in a new effect.
constexpr std::string_view kTwoTechniques = R"(
technique Red { pass { fragment { void main() { fragColor = vec4(1, 0, 0, 1); } } } }
technique Green { pass { fragment { void main() { fragColor = vec4(0, 1, 0, 1); } } } }
)";

TEST_F(EffectTest, TechniqueSwitchAndUnknownTechniqueKeepsCurrent) {
  auto effect = Make(kTwoTechniques);
  ASSERT_TRUE(effect);
  SetQuad(0, 0, kSize, kSize);
  EXPECT_EQ(effect->GetTechnique(), "Red");  // the first technique starts current

  struct Step {
    const char* set;
    const char* current;
    Rgba colour;
  };
  // The steps build on each other, because a name that isn't declared leaves the choice of the
  // step before. MainFX comes while Green is current and the empty name while Red is, so falling
  // back to the first technique would show at MainFX.
  const Step steps[] = {{"Green", "Green", {0, 255, 0, 255}},
                        {"MainFX", "Green", {0, 255, 0, 255}},  // not declared: ignored
                        {"Red", "Red", {255, 0, 0, 255}},
                        {"", "Red", {255, 0, 0, 255}},
                        {"red", "Red", {255, 0, 0, 255}}};  // names are case-sensitive
  // Both the reported name and the drawn colour are checked, so the name can't change without the
  // program following it.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.set);
    effect->SetTechnique(s.set);
    EXPECT_EQ(effect->GetTechnique(), s.current);
    DrawWith(*effect);
    ExpectPixel(32, 32, s.colour);
  }
}

// Setters with an undeclared name, or of the wrong kind for the parameter, must do nothing. Amount
// differs from amount only in case, so setting it to 1 would show if parameter names ignored case.
TEST_F(EffectTest, UnknownParametersAndTypeMismatchesAreIgnored) {
  auto effect = Make(R"(
float amount = 0.25;
texture Mask;
technique Main { pass { fragment { void main() { fragColor = vec4(amount, 0, 0, 1); } } } }
)");
  ASSERT_TRUE(effect);
  const float four[4] = {1, 2, 3, 4};
  D3DXMATRIX m = Identity();
  effect->SetFloat("Amount", 1.0f);
  effect->SetFloatArray("frequency", four, 4);
  effect->SetMatrix("WorldViewProj", &m);
  effect->SetTexture("Background", Checker());
  effect->SetTexture("amount", Checker());  // not a texture
  effect->SetMatrix("amount", &m);          // not a matrix
  effect->SetFloat("Mask", 1.0f);           // not a number
  EXPECT_EQ(effect->GetFloats("amount"), std::vector<float>{0.25f});
  EXPECT_EQ(effect->GetTexture("Mask"), nullptr);
  SetQuad(0, 0, kSize, kSize);
  DrawWith(*effect);
  // The initial value still reaches the shader: 0.25 * 255 = 63.75, which rounds to 64.
  ExpectPixel(10, 10, {64, 0, 0, 255});
}

TEST_F(EffectTest, FragmentOnlyPassUsesFixedFunctionTransforms) {
  auto effect = Make(R"(
technique Main { pass { fragment {
  void main() { fragColor = vec4(vs_tex0.x, vs_tex0.y, 1.0, 1.0); }
} } }
)");
  ASSERT_TRUE(effect);
  // The quad covers only part of the target, so the rest needs a known colour for the checks
  // outside it.
  device_->Clear(ClearFlags::Target, 0xFF000000u, 1.0f, 0);
  // A 32x32 quad at the origin, placed by the world transform at (16, 8): it
  // covers pixel columns 16..47 and rows 8..39 (pixel centres on integers).
  SetQuad(0, 0, 32, 32);
  device_->SetTransform(TransformState::World, Translation(16, 8));
  DrawWith(*effect);
  // Texture coordinates interpolate across the quad: u at a pixel centre px is
  // (px - 16) / 32.
  auto at = [](int p, int origin) { return static_cast<int>((p - origin) / 32.0f * 255 + 0.5f); };
  // The first covered pixel has u and v of 0, since its centre lies right on the quad's corner.
  // The last one, (47, 39), has 31/32 in both, which the lambda turns into 247.
  ExpectPixel(16, 8, {at(16, 16), at(8, 8), 255, 255});
  ExpectPixel(47, 39, {at(47, 16), at(39, 8), 255, 255});
  ExpectPixel(30, 20, {at(30, 16), at(20, 8), 255, 255});
  // One pixel outside each side. The right and bottom edges pass exactly through the centres of
  // column 48 and row 40, and those pixels must stay untouched, as the top-left fill rule demands.
  // The left and top edges own theirs.
  for (auto [x, y] : std::array<std::pair<int, int>, 4>{{{15, 20}, {48, 20}, {30, 7}, {30, 40}}}) {
    ExpectPixel(x, y, {0, 0, 0, 255}, 0);
  }
}

// The cheap sine and cosine every program may call stay within 0.0011 of
// GLSL's own over several turns either side of 0, in both stages.
TEST_F(EffectTest, BuiltInSineAndCosineAreCloseToTheExactOnes) {
  // Each stage writes its error times 100 as a colour. The vertex stage samples only the corners
  // and passes its result on in vs_tex1 for the blue channel, while the fragment stage fills red
  // and green. Neighbouring columns are 40 / 64 = 0.625 radians apart, and the small y term shifts
  // the angle from row to row so that the rows don't all test the same values.
  auto effect = Make(R"(
technique Main { pass {
  vertex {
    uniform mat4 u_worldViewProj;
    void main() {
      gl_Position = a_position * u_worldViewProj;
      vs_tex0 = a_texcoord0;
      // At the corners: x = -20 or 20.
      float x = (a_texcoord0.x - 0.5) * 40.0;
      vs_tex1 = vec4(abs(gfx_sin(x) - sin(x)), abs(gfx_cos(x) - cos(x)), 0.0, 0.0) * 100.0;
    }
  }
  fragment {
    void main() {
      // Across the target: x from -20 to 20 radians (error x 100 x 255 levels).
      float x = (vs_tex0.x - 0.5) * 40.0 + vs_tex0.y * 0.05;
      fragColor = vec4(abs(gfx_sin(x) - sin(x)) * 100.0, abs(gfx_cos(x) - cos(x)) * 100.0,
                       max(vs_tex1.x, vs_tex1.y), 1.0);
    }
  }
} }
)");
  ASSERT_TRUE(effect);
  SetQuad(0, 0, kSize, kSize);
  DrawWith(*effect);
  const Image image = device_->ReadRenderTarget(device_->GetBackBuffer());
  // Guards the loop below, which reads three bytes at each step of four.
  ASSERT_EQ(image.rgba.size(), std::size_t{kSize} * kSize * 4);
  int worst = 0;
  // Alpha is left out because the shader sets it to 1. An error of 0.01 or more saturates at 255
  // and still fails.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    worst = std::max({worst, int{image.rgba[i]}, int{image.rgba[i + 1]}, int{image.rgba[i + 2]}});
  // 0.0011 x 100 x 255 = 28 levels.
  EXPECT_LE(worst, 29);
}

TEST_F(EffectTest, TextureFloatArrayAndVectorParametersReachTheShader) {
  auto effect = Make(R"(
float4 tint = {1, 1, 1, 1};
float amplitude;
float weights[3];
texture Background { Address = Clamp; Filter = Point; }
code {
  vec4 Shade(vec4 c) { return c * tint; }
}
technique Main { pass { fragment {
  void main() {
    vec4 c = Shade(texture(Background, vs_tex0.xy));
    fragColor = vec4(c.rgb, 1.0) + vec4(amplitude, 0.0, weights[2], 0.0);
  }
} } }
)");
  ASSERT_TRUE(effect);
  SetQuad(0, 0, kSize, kSize);
  // Point sampling turns the 2x2 texture into four flat quadrants that meet at 32, so probes at 10
  // and 50 lie well inside them.
  effect->SetTexture("Background", Checker());
  // Replaces the initial value of all ones. Only green is halved, so the quadrants also show that
  // the components arrive in the right order.
  effect->SetVector("tint", D3DXVECTOR4{1.0f, 0.5f, 1.0f, 1.0f});
  effect->SetFloat("amplitude", 0.0f);
  // The shader reads only weights[2]. The 0.9 in the other two would turn up as blue if the array
  // were shifted or spread wrongly.
  const float weights[3] = {0.9f, 0.9f, 0.0f};
  effect->SetFloatArray("weights", weights, 3);
  DrawWith(*effect);
  ExpectPixel(10, 10, {255, 0, 0, 255});      // red texel
  ExpectPixel(50, 10, {0, 128, 0, 255});      // green texel x tint 0.5
  ExpectPixel(10, 50, {0, 0, 255, 255});      // blue texel
  ExpectPixel(50, 50, {255, 128, 255, 255});  // white texel x tint

  // Adds 0.5 to red on top of the tint and texture, which keep their values between draws. The
  // green quadrant gives 0.5, 0.5 and 0.25, that is 128, 128, 64, and in the blue quadrant 1 +
  // 0.25 clamps to 255.
  effect->SetFloat("amplitude", 0.5f);
  const float more[5] = {0, 0, 0.25f, 7, 7};  // longer than declared: truncated
  effect->SetFloatArray("weights", more, 5);
  DrawWith(*effect);
  ExpectPixel(10, 50, {128, 0, 255, 255});
  ExpectPixel(50, 10, {128, 128, 64, 255});
}

// Code may test GFX_UNSET_<name> to skip a texture that is not set; the
// effect switches between its variant and the pass's own program as the
// texture is cleared and set, also inside a pass.
TEST_F(EffectTest, UnsetTextureVariantFollowsTheTexture) {
  // The unset variant paints blue and the normal program shows the sum of the two textures, so one
  // pixel tells which of them ran.
  auto effect = Make(R"(
texture Mask { Address = Clamp; Filter = Point; }
texture Other { Address = Clamp; Filter = Point; }
technique Main { pass { fragment {
  void main() {
#ifdef GFX_UNSET_Mask
    fragColor = vec4(0.0, 0.0, 1.0, 1.0);
#else
    fragColor = texture(Mask, vs_tex0.xy) + texture(Other, vs_tex0.xy);
#endif
  }
} } }
)");
  ASSERT_TRUE(effect);
  SetQuad(0, 0, kSize, kSize);
  DrawWith(*effect);
  ExpectPixel(10, 10, {0, 0, 255, 255});
  effect->SetTexture("Mask", Checker());
  DrawWith(*effect);
  ExpectPixel(10, 10, {255, 0, 0, 255});  // Other, never tested, samples black
  ExpectPixel(50, 50, {255, 255, 255, 255});

  // Written out instead of using DrawWith, because the texture has to be cleared between BeginPass
  // and the draw. The format, stream and quad are still bound from the last DrawWith.
  device_->BeginScene();
  unsigned passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), Result::Ok);
  ASSERT_EQ(effect->BeginPass(0), Result::Ok);
  effect->SetTexture("Mask", nullptr);
  EXPECT_EQ(device_->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
  effect->EndPass();
  effect->End();
  device_->EndScene();
  // The white texel of the previous draw has become blue, so the switch took effect inside the
  // open pass without another BeginPass.
  ExpectPixel(50, 50, {0, 0, 255, 255});
  EXPECT_EQ(device_->GetProgram(), nullptr);  // End returns to the fixed-function stage

  // The sources name the unset parameters for the compiler.
  const EffectDesc& desc = effect->Desc();
  const std::string names[] = {"Mask"};
  // The names passed in become defines in the fragment source. Left out, as in the last check,
  // they give a source with no define at all.
  const EffectPassSources sources =
      BuildEffectPassSources(desc, desc.techniques[0].passes[0], names);
  EXPECT_NE(sources.fragment.find("#define GFX_UNSET_Mask 1\n"), std::string::npos);
  EXPECT_EQ(BuildEffectPassSources(desc, desc.techniques[0].passes[0]).fragment.find("#define"),
            std::string::npos);
}

// The shader multiplies with the position on the left, so the matrix must be built for row
// vectors.
TEST_F(EffectTest, VertexProgramWithMatrixParameter) {
  auto effect = Make(R"(
matrix WorldViewProj;
technique Main { pass {
  vertex {
    void main() { gl_Position = a_position * WorldViewProj; vs_tex0 = a_texcoord0; }
  }
  fragment { void main() { fragColor = vec4(0.0, vs_tex0.y, 1.0, 1.0); } }
} }
)");
  ASSERT_TRUE(effect);
  device_->Clear(ClearFlags::Target, 0xFF000000u, 1.0f, 0);
  SetQuad(0, 0, 32, 32);
  // The effect's own matrix places the quad at (32, 32); the device transforms
  // are not used by a pass with a vertex program.
  D3DXMATRIX wvp = Translation(32, 32);
  const D3DXMATRIX p = PixelProjection();
  D3DXMATRIX product;
  // Plain matrix product, translation first and projection second, as row vectors need. The sums
  // start from the zeros that product is expected to hold.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k) product.m[r][c] += wvp.m[r][k] * p.m[k][c];
    }
  }
  effect->SetMatrix("WorldViewProj", product);
  DrawWith(*effect);
  ExpectPixel(31, 40, {0, 0, 0, 255}, 0);
  ExpectPixel(40, 32, {0, 0, 255, 255});
  // The last covered row has v = (63 - 32) / 32 = 31/32, and 31/32 * 255 is about 247.
  ExpectPixel(40, 63, {0, 247, 255, 255});
}

// One additive pass whose blend, culling and sampler settings differ from what the tests set up
// beforehand, so saving and restoring can be observed. It adds half green and nothing else.
constexpr std::string_view kBlending = R"(
texture Pattern { Address = Mirror; MinFilter = Point; MagFilter = Point; MipFilter = Linear; }
technique Add { pass {
  AlphaBlendEnable = true; SrcBlend = One; DestBlend = One; CullMode = CCW; ZEnable = false;
  // The texture is sampled (so its stage is bound) but adds nothing.
  fragment { void main() { fragColor = vec4(0.0, 0.5, 0.0, 1.0) +
                                       min(texture(Pattern, vs_tex0.xy), vec4(0.0)); } }
} }
)";

// Begin and the passes are checked through the device's getters, without any draw.
TEST_F(EffectTest, BeginSavesAndEndRestoresTheStatesThePassesChange) {
  auto effect = Make(kBlending);
  ASSERT_TRUE(effect);
  auto stage_texture = Checker();
  // Gives the caller's states values that the pass will change. Without a difference, a missing
  // restore would go unnoticed.
  device_->SetRenderState(RenderState::AlphaBlendEnable, 0);
  device_->SetRenderState(RenderState::SrcBlend, static_cast<std::uint32_t>(Blend::SrcAlpha));
  device_->SetRenderState(RenderState::DestBlend, static_cast<std::uint32_t>(Blend::InvSrcAlpha));
  device_->SetTexture(0, stage_texture);
  device_->SetSamplerState(0, SamplerState::AddressU,
                           static_cast<std::uint32_t>(TextureAddress::Clamp));
  device_->SetSamplerState(0, SamplerState::MinFilter,
                           static_cast<std::uint32_t>(TextureFilter::Linear));

  effect->SetTexture("Pattern", Checker());
  unsigned passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), Result::Ok);
  ASSERT_EQ(passes, 1u);
  // The refused second Begin must not disturb the first: BeginPass right after it still succeeds.
  EXPECT_EQ(effect->Begin(&passes, 0), Result::InvalidCall);  // already begun
  ASSERT_EQ(effect->BeginPass(0), Result::Ok);
  EXPECT_EQ(device_->GetRenderState(RenderState::AlphaBlendEnable), 1u);
  EXPECT_EQ(device_->GetRenderState(RenderState::SrcBlend), static_cast<std::uint32_t>(Blend::One));
  EXPECT_EQ(device_->GetRenderState(RenderState::CullMode), static_cast<std::uint32_t>(Cull::CCW));
  EXPECT_EQ(device_->GetSamplerState(0, SamplerState::AddressU),
            static_cast<std::uint32_t>(TextureAddress::Mirror));
  EXPECT_EQ(device_->GetSamplerState(0, SamplerState::MipFilter),
            static_cast<std::uint32_t>(TextureFilter::Linear));
  // Each call of Checker creates a new texture, so comparing pointers tells the effect's texture
  // from the caller's although the texels are the same.
  EXPECT_NE(device_->GetTexture(0), stage_texture);
  EXPECT_NE(device_->GetProgram(), nullptr);
  // Index 1 is past the end, since the technique has one pass, and pass 0 is also still open. The
  // refusal leaves pass 0 to be closed normally.
  EXPECT_EQ(effect->BeginPass(1), Result::InvalidCall);
  effect->EndPass();
  effect->End();

  // Everything here must be back at the caller's values, including the culling mode that SetUp
  // chose and the texture bound to stage 0.
  EXPECT_EQ(device_->GetRenderState(RenderState::AlphaBlendEnable), 0u);
  EXPECT_EQ(device_->GetRenderState(RenderState::SrcBlend),
            static_cast<std::uint32_t>(Blend::SrcAlpha));
  EXPECT_EQ(device_->GetRenderState(RenderState::DestBlend),
            static_cast<std::uint32_t>(Blend::InvSrcAlpha));
  EXPECT_EQ(device_->GetRenderState(RenderState::CullMode), static_cast<std::uint32_t>(Cull::None));
  EXPECT_EQ(device_->GetTexture(0), stage_texture);
  EXPECT_EQ(device_->GetSamplerState(0, SamplerState::AddressU),
            static_cast<std::uint32_t>(TextureAddress::Clamp));
  EXPECT_EQ(device_->GetSamplerState(0, SamplerState::MinFilter),
            static_cast<std::uint32_t>(TextureFilter::Linear));
  EXPECT_EQ(device_->GetProgram(), nullptr);

  // With DoNotSaveState the pass states stay; the program still goes.
  ASSERT_EQ(effect->Begin(&passes, EffectFlags::DoNotSaveState), Result::Ok);
  effect->BeginPass(0);
  effect->EndPass();
  effect->End();
  EXPECT_EQ(device_->GetRenderState(RenderState::AlphaBlendEnable), 1u);
  EXPECT_EQ(device_->GetRenderState(RenderState::DestBlend),
            static_cast<std::uint32_t>(Blend::One));
  EXPECT_EQ(device_->GetProgram(), nullptr);
  // End without an open Begin is refused. The End above already closed the pair.
  EXPECT_EQ(effect->End(), Result::InvalidCall);
}

// DrawWith doesn't clear, so the second draw adds to the first: green goes from about 128 to 255
// while red keeps the 0x40 = 64 of the clear. Pattern is left unset, which the shader allows for
// by adding at most 0 from it.
TEST_F(EffectTest, PassStatesTakeEffectInTheDraw) {
  auto effect = Make(kBlending);
  ASSERT_TRUE(effect);
  SetQuad(0, 0, kSize, kSize);
  device_->Clear(ClearFlags::Target, 0xFF400000u, 1.0f, 0);
  DrawWith(*effect);  // additive: red of the clear + half green
  ExpectPixel(32, 32, {64, 128, 0, 255});
  DrawWith(*effect);
  ExpectPixel(32, 32, {64, 255, 0, 255});
}

TEST_F(EffectTest, LostAndResetDevice) {
  auto effect = Make(kBlending);
  ASSERT_TRUE(effect);
  auto target = Checker(Pool::Default);
  ASSERT_TRUE(target);
  // The effect is handed the test's only strong reference, so the watch expires only when neither
  // the effect nor a device stage still holds the texture. Direct3D 9 wants default-pool resources
  // released before a reset.
  std::weak_ptr<Texture> watch = target;
  effect->SetTexture("Pattern", std::move(target));
  unsigned passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), Result::Ok);
  // Leaves the pass open on purpose, with the texture and program bound, so that the loss arrives
  // at the worst moment.
  effect->BeginPass(0);

  device_->SimulateDeviceLoss();
  effect->OnLostDevice();  // also closes the open Begin
  EXPECT_TRUE(watch.expired()) << "the effect still holds a default-pool texture";
  EXPECT_EQ(device_->GetProgram(), nullptr);
  EXPECT_EQ(effect->Begin(&passes, 0), Result::InvalidCall);
  // The simulated loss goes through two stages: the first query reports the device as lost, the
  // next one as ready to be reset. Reset comes after the second, and OnResetDevice only after
  // Reset has succeeded.
  EXPECT_EQ(device_->TestCooperativeLevel(), Result::DeviceLost);
  EXPECT_EQ(device_->TestCooperativeLevel(), Result::DeviceNotReset);
  ASSERT_EQ(device_->Reset(kSize, kSize), Result::Ok);
  effect->OnResetDevice();
  // Refused while the device was lost, Begin works again now, and the Begin interrupted by the
  // loss doesn't count as still open.
  EXPECT_EQ(effect->Begin(&passes, 0), Result::Ok);
  EXPECT_EQ(effect->End(), Result::Ok);
}

// The effect is created before the loss and used after it without being created again by the test.
TEST_F(EffectTest, ProgramsSurviveReset) {
  auto effect = Make(kTwoTechniques);
  ASSERT_TRUE(effect);
  device_->SimulateDeviceLoss();
  effect->OnLostDevice();
  device_->TestCooperativeLevel();
  ASSERT_EQ(device_->Reset(kSize, kSize), Result::Ok);
  effect->OnResetDevice();
  // The states and the projection from SetUp are set again because Reset puts the device back to
  // its defaults. The quad is made only now, so no buffer has to live through the loss.
  device_->SetRenderState(RenderState::Lighting, 0);
  device_->SetRenderState(RenderState::ZEnable, 0);
  device_->SetRenderState(RenderState::CullMode, static_cast<std::uint32_t>(Cull::None));
  device_->SetTransform(TransformState::Projection, PixelProjection());
  SetQuad(0, 0, kSize, kSize);
  effect->SetTechnique("Green");
  DrawWith(*effect);
  ExpectPixel(5, 5, {0, 255, 0, 255});
}

// Errors from the parser come through CreateEffect word for word, while GLSL errors get a prefix
// that says where the program belongs.
TEST_F(EffectTest, CreationErrors) {
  const std::uint8_t compiled[] = {0x01, 0x09, 0xFF, 0xFE, 0, 0, 0, 0};
  EffectResult r = CreateEffect(*device_, std::span<const std::uint8_t>(compiled));
  EXPECT_FALSE(r.effect);
  EXPECT_EQ(r.error, kCompiledD3D9EffectError);

  r = CreateEffect(*device_, "technique T { pass { SrcBlnd = One; fragment {} } }");
  EXPECT_FALSE(r.effect);
  EXPECT_EQ(r.error, "effect line 1: unknown render state 'SrcBlnd'");

  // A GLSL error names the technique and pass, and the compiler's line numbers
  // are lines of the effect file.
  r = CreateEffect(*device_,
                   "technique Main { pass { fragment {\n"
                   "void main() {\n"
                   "  fragColor = undeclared_thing;\n"
                   "} } } }\n");
  EXPECT_FALSE(r.effect);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.error.rfind("effect technique 'Main' pass 0: ", 0), 0u) << r.error;
  // The bad name is on the third line of the text. The line number followed by a parenthesis is
  // the form the GLSL compiler's log must have here.
  EXPECT_NE(r.error.find(":3("), std::string::npos) << r.error;
}

// The path is relative to the source tree, whose root the build must define as
// VISTRELLO_SOURCE_DIR. A file that can't be opened gives an empty string, which the caller has to
// check.
std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(VISTRELLO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shipped example and the complete example of the format document must
// parse and compile.
TEST_F(EffectTest, DocumentedExamplesCompile) {
  const std::string doc = ReadSourceFile("docs/effect-format.md");
  // Looks for the first fence directly followed by a newline, and the text runs from there to the
  // next fence. The full example must therefore be the first fenced block in the document, without
  // a language tag. The 4 skips the three fence characters and the newline.
  const std::size_t start = doc.find("```\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = doc.find("```", start + 4);
  ASSERT_NE(end, std::string::npos);
  for (const std::string& text : {doc.substr(start + 4, end - start - 4),
                                  ReadSourceFile("assets/effects/example_blend.fx")}) {
    // An empty text means a missing file or an empty block, and reporting that is clearer than the
    // parser's complaint about a missing technique.
    ASSERT_FALSE(text.empty());
    const EffectResult r = CreateEffect(*device_, text);
    EXPECT_TRUE(r.effect) << r.error;
  }
}

}  // namespace
}  // namespace vistrello::gfx

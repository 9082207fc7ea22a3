// Texture formats, addressing, mip levels, bump mapping, render-to-texture
// orientation, locks and blending into A8 and X8 targets.
#include <string>

#include "tests/gfx/gfx_test_util.h"

namespace vistrello::gfx::testing {
namespace {

using TSS = TextureStageState;

// ---------------------------------------------------------------------------
// Address modes on a 2x1 texture {red, green}: a texel-exact quad maps u from
// -1 to 3 over the 64 columns (u = -1 + (x + 0.5) / 16).

struct AddressCase {
  // This also becomes the GoogleTest name suffix, so it must be unique within the suite and hold
  // only letters, digits or underscores.
  const char* name;
  TextureAddress mode;
  // With u = -1 + (x + 0.5) / 16, column 4 samples u = -0.719, column 24 samples 0.531 and column
  // 40 samples 1.531, that is, one point left of the texture, one inside and one right of it. None
  // of them lies near a texel edge, so small interpolation errors cannot change the result.
  std::uint32_t atMinus072, atMiddle, at153;  // columns 4, 24 and 40
};

class AddressTest : public DeviceTest, public ::testing::WithParamInterface<AddressCase> {};

// All three colours come from a single quad, so a case fails only through the address mode and not
// through different geometry. The expected values leave alpha at 0, and only colour is meant to
// match.
TEST_P(AddressTest, MatchesDefinition) {
  const AddressCase& c = GetParam();
  ClearAll(0xff000000);
  device->SetTexture(0, MakeTexture(2, 1, {0xffff0000, 0xff00ff00}));
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  // Only U needs a mode here: v stays between 0 and 1 over the quad, so AddressV has no influence.
  Sampler(0, SamplerState::AddressU, U(c.mode));
  // The border colour is set for every mode and is blue, which the texture does not contain. A
  // mode that wrongly falls back to the border is therefore visible.
  Sampler(0, SamplerState::BorderColor, 0xff0000ff);
  // Direct3D 9 puts pixel centres at whole coordinates, so starting at -0.5 places the centre of
  // column 0 half a pixel inside the quad. That is where the 0.5 in the formula for u comes from.
  ASSERT_EQ(DrawRhwQuad(-0.5f, -0.5f, 63.5f, 63.5f, 0xffffffff, -1, 0, 3, 1), Result::Ok);
  const Image image = Read();
  EXPECT_TRUE(NearColor(Argb(image, 4, 8), c.atMinus072, 0)) << c.name;
  EXPECT_TRUE(NearColor(Argb(image, 24, 8), c.atMiddle, 0)) << c.name;
  EXPECT_TRUE(NearColor(Argb(image, 40, 8), c.at153, 0)) << c.name;
}

// Wrap turns u = -0.719 into 0.281 (red) and 1.531 into 0.531 (green). Mirror reflects them to
// 0.719 (green) and 0.469 (red). Clamp holds them at the end texels, red and green, and Border
// gives blue at both. The middle sample is inside the texture, so it is green in all modes.
INSTANTIATE_TEST_SUITE_P(
    Modes, AddressTest,
    ::testing::Values(AddressCase{"Wrap", TextureAddress::Wrap, 0xff0000, 0x00ff00, 0x00ff00},
                      AddressCase{"Mirror", TextureAddress::Mirror, 0x00ff00, 0x00ff00, 0xff0000},
                      AddressCase{"Clamp", TextureAddress::Clamp, 0xff0000, 0x00ff00, 0x00ff00},
                      AddressCase{"Border", TextureAddress::Border, 0x0000ff, 0x00ff00, 0x0000ff}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// What sampling each format gives the combiner (SELECTARG1 for colour and
// alpha, written into an A8R8G8B8 target and read back with alpha).

struct FormatCase {
  const char* name;
  Format format;
  // The bytes are in memory order, lowest address first: {0x30, 0x20, 0x10, 0x80} in A8R8G8B8 is
  // blue, green, red, alpha and so reads as 0x80102030.
  std::vector<std::uint8_t> texel;
  std::uint32_t expectedArgb;
};

class FormatTest : public DeviceTest, public ::testing::WithParamInterface<FormatCase> {};

// The texture is a single texel, so the exact texture coordinate does not matter and one probe in
// the middle of the target is enough.
TEST_P(FormatTest, SamplesAsDirect3D) {
  const FormatCase& c = GetParam();
  // No case expects this colour, alpha included, so a quad that is not drawn cannot pass as a
  // correct sample.
  ClearAll(0x12345678);
  device->SetTexture(0, MakeRawTexture(1, 1, c.format, c.texel.data(), c.texel.size()));
  // Only the colour op is set, because Direct3D's defaults for stage 0 already select the
  // texture's alpha.
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  ASSERT_EQ(DrawRhwQuad(0, 0, 64, 64, 0xffffffff), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), c.expectedArgb, 1, true)) << c.name;
}

// In the V16U16 case the first component is 0x8000, which is negative and clamps to 0, and the
// second is 0x3fff, which is 16383 / 32767 or about 0.5 and gives 0x7f within the tolerance of 1.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(
        FormatCase{"A8R8G8B8", Format::A8R8G8B8, {0x30, 0x20, 0x10, 0x80}, 0x80102030},
        FormatCase{"X8R8G8B8AlphaReadsOne", Format::X8R8G8B8, {0x30, 0x20, 0x10, 0x00}, 0xff102030},
        FormatCase{"A8ColourReadsZero", Format::A8, {0x90}, 0x90000000},
        FormatCase{"L8", Format::L8, {0x5a}, 0xff5a5a5a},
        // Negative components clamp to 0 in the combiner; blue and alpha read 1.
        FormatCase{"V8U8", Format::V8U8, {0x7f, 0x80}, 0xffff00ff},
        FormatCase{"V16U16", Format::V16U16, {0x00, 0x80, 0xff, 0x3f}, 0xff007fff}),
    [](const auto& p) { return std::string(p.param.name); });

// Signed formats read through a program as value/127 (-128 clamps to -1) and
// value/32767, with the missing channels 1: r = t * 0.5 + 0.5.
TEST_F(DeviceTest, SignedFormatsThroughProgram) {
  // Each word is one texel with the first component (red) in the low byte and the second (green)
  // in the high byte. The values include zero, both extremes and mixed signs, so swapped channels
  // or a lost sign show up.
  const std::uint16_t v8u8[16] = {0x0000, 0x7f7f, 0x8880, 0x0000, 0x0080, 0x8000, 0x7f00, 0x007f,
                                  0x193b, 0xe8c8, 0x0808, 0xf8f8, 0x4444, 0xc0c0, 0xa066, 0x22e0};
  // These are the red and green results for each word. For 0x8880, red is -128, which clamps to -1
  // and gives 0, within 1 of 0x01; green is 0x88 = -120, so -120 / 127 * 0.5 + 0.5 = 0.028, or 7
  // of 255.
  const std::uint8_t expected[16][2] = {{0x80, 0x80}, {0xfe, 0xfe}, {0x01, 0x07}, {0x80, 0x80},
                                        {0x01, 0x80}, {0x80, 0x01}, {0x80, 0xfe}, {0xfe, 0x80},
                                        {0xba, 0x98}, {0x47, 0x67}, {0x88, 0x88}, {0x78, 0x78},
                                        {0xc3, 0xc3}, {0x3f, 0x3f}, {0xe5, 0x1f}, {0x5f, 0xa2}};
  // Halving and adding 0.5 moves the range -1..1 into 0..1. Without that the target would clamp
  // negative samples to 0 and the sign could not be checked.
  ProgramResult program = device->CreateProgram("", R"(
    in vec4 vs_tex0;
    uniform sampler2D bumpSampler;
    void main() { fragColor = texture(bumpSampler, vs_tex0.xy) * 0.5 + 0.5; }
  )");
  ASSERT_NE(program.program, nullptr) << program.error;
  ASSERT_TRUE(program.program->SetSampler("bumpSampler", 0));
  ASSERT_EQ(device->SetProgram(program.program), Result::Ok);
  // V16U16 holds the same values scaled to 16 bits (x 257 keeps 0x7f -> 0x7fff).
  std::int16_t v16[32];
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int v = static_cast<std::int8_t>((v8u8[i] >> (8 * c)) & 0xFF);
      // The most negative value needs its own branch: -128 * 32767 / 127 is -33025, which does not
      // fit in 16 bits. Other values scale directly, so 127 gives 32767 and 59 gives 15222.
      v16[2 * i + c] = static_cast<std::int16_t>(v == -128 ? -32768 : v * 32767 / 127);
    }
  }
  // Both formats must meet the same expected table. The data sizes follow from the 16 texels, at 2
  // bytes each for V8U8 and 4 bytes each for V16U16.
  for (Format format : {Format::V8U8, Format::V16U16}) {
    ClearAll(0x00330033);
    device->SetTexture(0, format == Format::V8U8 ? MakeRawTexture(4, 4, format, v8u8, 32)
                                                 : MakeRawTexture(4, 4, format, v16, 64));
    ASSERT_EQ(DrawRhwQuad(-0.5f, -0.5f, 63.5f, 63.5f, 0xffffffff), Result::Ok);
    const Image image = Read();
    for (int i = 0; i < 16; ++i) {
      // Blue and alpha are the channels the formats lack. They read 1, and 1 * 0.5 + 0.5 is still
      // 1, hence 0xff in both.
      const std::uint32_t want = 0xff000000u | expected[i][0] << 16 | expected[i][1] << 8 | 0xff;
      EXPECT_TRUE(NearColor(Argb(image, 8 + 16 * (i % 4), 8 + 16 * (i / 4)), want, 1, true))
          << "format " << U(format) << " texel " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Mip level selection: levels red, green, blue; quads drawn at the natural
// level 0 with MAXMIPLEVEL 0..3.

TEST_F(DeviceTest, MipLevelSelection) {
  auto tex = device->CreateTexture(4, 4, 3, 0, Format::A8R8G8B8, Pool::Managed);
  ASSERT_NE(tex, nullptr);
  ASSERT_EQ(tex->Levels(), 3u);
  const std::uint32_t colors[3] = {0xffff0000, 0xff00ff00, 0xff0000ff};
  // Each level is filled with one flat colour, so the colour on screen names the level that was
  // sampled. The sizes 4, 2 and 1 are taken from the level's own description.
  for (std::uint32_t l = 0; l < 3; ++l) {
    LockedRect r = tex->LockRect(l);
    ASSERT_NE(r.bits, nullptr);
    const SurfaceDesc d = tex->GetLevelDesc(l);
    for (std::uint32_t y = 0; y < d.height; ++y) {
      for (std::uint32_t x = 0; x < d.width; ++x) {
        // Rows are addressed through the pitch and not through width * 4, since a locked level may
        // have padding between its rows.
        std::memcpy(static_cast<std::uint8_t*>(r.bits) + y * r.pitch + 4 * x, &colors[l], 4);
      }
    }
    ASSERT_EQ(tex->UnlockRect(l), Result::Ok);
  }
  device->SetTexture(0, tex);
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  // Without a mip filter, level 0 is expected whatever the maximum is. With Point, a setting of 3
  // goes past the last level, 2, and is expected to stay on it, so blue appears twice.
  const struct {
    TextureFilter mip;
    std::uint32_t expected[4];  // MAXMIPLEVEL 0..3
  } cases[] = {{TextureFilter::None, {0xff0000, 0xff0000, 0xff0000, 0xff0000}},
               {TextureFilter::Point, {0xff0000, 0x00ff00, 0x0000ff, 0x0000ff}}};
  for (const auto& c : cases) {
    ClearAll(0xff000000);
    Sampler(0, SamplerState::MipFilter, U(c.mip));
    for (int level = 0; level < 4; ++level) {
      Sampler(0, SamplerState::MaxMipLevel, static_cast<std::uint32_t>(level));
      // A 4x4 pixel quad on a 4x4 texture has one texel per pixel, which selects level 0 by
      // itself; any other level must come from MAXMIPLEVEL. The quads start at columns 0, 8, 16
      // and 24, so they do not overlap and one readback serves all four.
      const float x = 8.0f * static_cast<float>(level) - 0.5f;
      ASSERT_EQ(DrawRhwQuad(x, -0.5f, x + 4, 3.5f, 0xffffffff), Result::Ok);
    }
    const Image image = Read();
    for (int level = 0; level < 4; ++level) {
      EXPECT_TRUE(NearColor(Argb(image, 8 * level + 1, 1), c.expected[level], 0))
          << "mip filter " << U(c.mip) << " max level " << level;
    }
  }
}

// A level count of 0 asks for the full chain, which for 2x2 is two levels.
TEST_F(DeviceTest, GenerateMipSubLevelsAveragesBoxes) {
  auto tex = device->CreateTexture(2, 2, 0, 0, Format::A8R8G8B8, Pool::Managed);
  ASSERT_NE(tex, nullptr);
  ASSERT_EQ(tex->Levels(), 2u);
  LockedRect r = tex->LockRect(0);
  ASSERT_NE(r.bits, nullptr);
  // Each colour channel is full in one texel of four: 255 / 4 = 63.75, or 0x40. Alpha is full in
  // two: 510 / 4 = 127.5, or 0x80. Green and blue sit in texels with alpha 0, so an average
  // weighted by alpha would lose them.
  const std::uint32_t texels[4] = {0xff000000, 0xffff0000, 0x0000ff00, 0x000000ff};
  for (int y = 0; y < 2; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(r.bits) + y * r.pitch, &texels[2 * y], 8);
  }
  tex->UnlockRect(0);
  tex->GenerateMipSubLevels();
  const Image level1 = device->ReadRenderTarget(tex->GetSurfaceLevel(1));
  ASSERT_EQ(level1.width, 1);
  EXPECT_TRUE(NearColor(Argb(level1, 0, 0), 0x80404040, 1, true));
}

// ---------------------------------------------------------------------------
// BUMPENVMAP: the bump stage's matrix moves the next stage's coordinates by the
// signed texel (value/127). v = 0 at the bottom of the screen.

TEST_F(DeviceTest, BumpEnvMapMovesNextStageCoordinates) {
  // Replaces the fixture's device with a 160x120 one; the probe positions below are pixels of that
  // size.
  MakeDevice(160, 120);
  State(RenderState::Lighting, 0);
  ClearAll(0xff000000);
  std::vector<std::uint8_t> bump(128 * 128 * 2);
  std::vector<std::uint32_t> color(128 * 128);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      std::uint16_t t;
      // The two diagonals split the map into four triangles. The left and right ones hold only a
      // second component (-64 or +64, in the high byte), the top and bottom rows only a first one
      // (in the low byte), so each probe tests one matrix term.
      if (std::abs(x - 64) > std::abs(y - 64)) {
        t = x < 64 ? 0xc000 : 0x4000;
      } else {
        t = y < 64 ? 0x0040 : 0x00c0;
      }
      std::memcpy(&bump[(y * 128 + x) * 2], &t, 2);
      // Red is twice the column and green twice the row, so a fetched colour tells which texel was
      // read. The tolerance of 4 on the probes equals two texels.
      color[y * 128 + x] = 0xff000000u | static_cast<std::uint32_t>(2 * x) << 16 |
                           static_cast<std::uint32_t>(2 * y) << 8;
    }
  }
  device->SetTexture(0, MakeRawTexture(128, 128, Format::V8U8, bump.data(), bump.size()));
  device->SetTexture(1, MakeTexture(128, 128, color));
  Stage(0, TSS::ColorOp, U(TextureOp::BumpEnvMap));
  Stage(0, TSS::ColorArg1, TextureArg::Texture);
  Stage(0, TSS::ColorArg2, TextureArg::Current);
  Stage(0, TSS::BumpEnvMat00, FloatBits(0.0f));
  // The offset is du = M00 * U + M10 * V and dv = M01 * U + M11 * V. With only M01 and M10 set,
  // and with opposite signs, a transposed matrix would move the coordinates the wrong way.
  Stage(0, TSS::BumpEnvMat01, FloatBits(0.5f));
  Stage(0, TSS::BumpEnvMat10, FloatBits(-0.5f));
  Stage(0, TSS::BumpEnvMat11, FloatBits(0.0f));
  Stage(1, TSS::ColorOp, U(TextureOp::SelectArg1));
  Stage(1, TSS::ColorArg1, TextureArg::Texture);
  // The vertices carry one coordinate set, so stage 1 has to be pointed at set 0; its default
  // would be set 1.
  Stage(1, TSS::TexCoordIndex, 0);
  for (std::uint32_t s = 0; s < 2; ++s) {
    Sampler(s, SamplerState::AddressU, U(TextureAddress::Clamp));
    Sampler(s, SamplerState::AddressV, U(TextureAddress::Clamp));
  }
  ASSERT_EQ(Draw(FVF::XYZ | FVF::Tex1, PrimitiveType::TriangleStrip,
                 {-1, 1, 0.5f, 0, 1, 1, 1, 0.5f, 1, 1, -1, -1, 0.5f, 0, 0, 1, -1, 0.5f, 1, 0}, 2),
            Result::Ok);
  const Image image = Read();
  // At (20, 45), u = 0.125 and v = 0.625, so bump texel (16, 80) is in the left triangle with V =
  // -64 / 127. Then du = -0.5 * -0.504 = 0.252 and u becomes 0.377, column 48. That gives red near
  // 0x60 and green near 0xa0, within 4 of the expected 0x5ea000.
  const struct {
    int x, y;
    std::uint32_t expected;
  } probes[] = {{60, 15, 0x5ea000}, {100, 15, 0x9ea000}, {20, 45, 0x5ea000},  {140, 45, 0x9ea000},
                {20, 75, 0x5e6000}, {140, 75, 0x9e6000}, {60, 105, 0x5e6000}, {100, 105, 0x9e6000}};
  for (const auto& p : probes) {
    EXPECT_TRUE(NearColor(Argb(image, p.x, p.y), p.expected, 4)) << p.x << "," << p.y;
  }
}

// ---------------------------------------------------------------------------
// Render to texture, then sample: row 0 of the texture is the top of what was
// rendered, switching targets resets the viewport, and a texture drawn with no
// texture and no diffuse renders white (the default diffuse).

TEST_F(DeviceTest, RenderToTextureThenSample) {
  State(RenderState::Lighting, 0);
  ClearAll(0xffff0000);
  auto rt = device->CreateTexture(32, 32, 1, Usage::RenderTarget, Format::X8R8G8B8, Pool::Default);
  ASSERT_NE(rt, nullptr);
  // Fetched before the switch, because afterwards render target 0 is the texture's surface.
  auto backBuffer = device->GetRenderTarget(0);
  ASSERT_EQ(device->SetRenderTarget(0, rt->GetSurfaceLevel(0)), Result::Ok);
  EXPECT_EQ(device->GetViewport().width, 32u);
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), Result::Ok);
  ASSERT_EQ(device->Clear(ClearFlags::Target, 0xffff00ff, 1, 0), Result::Ok);
  // Nothing is bound to stage 0 yet, so the first argument falls back to the diffuse colour: white
  // for the first quad, which has none, and green for the band.
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  ASSERT_EQ(Draw(FVF::XYZ | FVF::Tex1, PrimitiveType::TriangleStrip,
                 {-0.5f, 0.5f,  0.5f, 0, 0, 0.5f, 0.5f,  0.5f, 1, 0,
                  -0.5f, -0.5f, 0.5f, 0, 1, 0.5f, -0.5f, 0.5f, 1, 1},
                 2),
            Result::Ok);
  // A green band across the top of the target, to check orientation.
  ASSERT_EQ(DrawRhwQuad(0, 0, 32, 4, 0xff00ff00), Result::Ok);
  // The texture must stop being the render target before it is bound for sampling.
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), Result::Ok);
  EXPECT_EQ(device->GetViewport().width, 64u);
  device->SetTexture(0, rt);
  // The quad covers pixels 16 to 47 in both directions, one pixel per texel of the 32x32 texture.
  // Pixel (32, 17) is therefore texel (16, 1), inside the green band, and (32, 46) is texel (16,
  // 30), which must still show the clear colour.
  ASSERT_EQ(DrawTexturedQuad(-0.5f, -0.5f, 0.5f, 0.5f), Result::Ok);
  const Image image = Read();
  EXPECT_TRUE(NearColor(Argb(image, 32, 32), 0xffffff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 18, 32), 0xff00ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 32, 17), 0x00ff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 32, 46), 0xff00ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 2, 2), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 2, 62), 0xff0000, 0));
}

// Copying a picture texel-exactly through two render targets and back keeps
// every texel where it was (no flip, no half-texel drift).
TEST_F(DeviceTest, RenderTargetPingPongKeepsPictureExact) {
  std::vector<std::uint32_t> texels(64 * 64);
  for (std::uint32_t i = 0; i < texels.size(); ++i) {
    // The multiplication gives neighbouring texels unrelated colours, so a shift by one texel or a
    // flip makes nearly the whole picture wrong.
    texels[i] = 0xff000000u | ((i * 40503u + 0x9e37u) & 0xFFFFFF);
  }
  auto source = MakeTexture(64, 64, texels);
  auto a = device->CreateTexture(64, 64, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default);
  auto b = device->CreateTexture(64, 64, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default);
  ASSERT_TRUE(a && b);
  State(RenderState::ZEnable, 0);
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  // Linear filtering makes the test strict: it returns a texel unchanged only when sampled exactly
  // at its centre, and any drift would mix in the neighbours.
  Sampler(0, SamplerState::MinFilter, U(TextureFilter::Linear));
  Sampler(0, SamplerState::MagFilter, U(TextureFilter::Linear));
  auto backBuffer = device->GetRenderTarget(0);
  std::shared_ptr<Texture> from = source;
  // The picture goes source to a, a to b, b to a, and finally a to the back buffer. The source of
  // each draw is never its target, although a serves in both roles.
  for (const auto& to : {a, b, a}) {
    ASSERT_EQ(device->SetRenderTarget(0, to->GetSurfaceLevel(0)), Result::Ok);
    device->SetTexture(0, from);
    ASSERT_EQ(DrawRhwQuad(-0.5f, -0.5f, 63.5f, 63.5f, 0xffffffff), Result::Ok);
    from = to;
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), Result::Ok);
  device->SetTexture(0, from);
  ASSERT_EQ(DrawRhwQuad(-0.5f, -0.5f, 63.5f, 63.5f, 0xffffffff), Result::Ok);
  const Image image = Read();
  // Mismatches are counted so that a failure gives one message instead of up to 4096.
  int wrong = 0;
  for (int i = 0; i < 64 * 64; ++i) wrong += !NearColor(Argb(image, i % 64, i / 64), texels[i], 2);
  EXPECT_EQ(wrong, 0);
}

// Locking a render-target texture reads what was rendered; locks of managed
// textures hand out B, G, R, A bytes with the top row first.
TEST_F(DeviceTest, LockReadsRenderedPixels) {
  auto rt = device->CreateTexture(16, 8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default);
  ASSERT_NE(rt, nullptr);
  ASSERT_EQ(device->SetRenderTarget(0, rt->GetSurfaceLevel(0)), Result::Ok);
  ASSERT_EQ(device->Clear(ClearFlags::Target, 0x80102030, 1, 0), Result::Ok);
  State(RenderState::ZEnable, 0);
  // Covers row 0 only. Row 1 keeps the clear colour, so the two rows show whether the lock starts
  // at the top.
  ASSERT_EQ(DrawRhwQuad(0, 0, 16, 1, 0xff405060), Result::Ok);
  LockedRect r = rt->LockRect(0, Lock::ReadOnly);
  ASSERT_NE(r.bits, nullptr);
  EXPECT_EQ(r.pitch, 64);
  // Row 0 holds 0xff405060 as the bytes 60 50 40 ff. The next row starts one pitch later, 16 * 4 =
  // 64 bytes, with the clear colour's blue 0x30 and alpha 0x80.
  const auto* bytes = static_cast<const std::uint8_t*>(r.bits);
  EXPECT_EQ(bytes[0], 0x60);
  EXPECT_EQ(bytes[2], 0x40);
  EXPECT_EQ(bytes[3], 0xff);
  EXPECT_EQ(bytes[r.pitch + 0], 0x30);
  EXPECT_EQ(bytes[r.pitch + 3], 0x80);
  EXPECT_EQ(rt->LockRect(0).bits, nullptr) << "a locked level cannot be locked again";
  EXPECT_EQ(rt->UnlockRect(0), Result::Ok);
  EXPECT_EQ(rt->UnlockRect(0), Result::InvalidCall);
}

// ---------------------------------------------------------------------------
// Blending: SRCALPHA/INVSRCALPHA and DESTALPHA/INVDESTALPHA over a clear of
// 0x80ff0000, into an A8R8G8B8 back buffer and an X8R8G8B8 texture whose
// destination alpha reads 1.

TEST_F(DeviceTest, BlendingWithAndWithoutDestinationAlpha) {
  State(RenderState::Lighting, 0);
  auto x8 = device->CreateTexture(32, 32, 1, Usage::RenderTarget, Format::X8R8G8B8, Pool::Default);
  ASSERT_NE(x8, nullptr);
  auto backBuffer = device->GetRenderTarget(0);
  // Used for both targets. Each call sets all blend states again, since the previous call ends
  // with the destination alpha factors. A failed ASSERT leaves only the lambda, so the test itself
  // goes on.
  auto drawPair = [&] {
    ASSERT_EQ(device->Clear(ClearFlags::Target, 0x80ff0000, 1, 0), Result::Ok);
    State(RenderState::ZEnable, 0);
    State(RenderState::AlphaBlendEnable, 1);
    State(RenderState::SrcBlend, U(Blend::SrcAlpha));
    State(RenderState::DestBlend, U(Blend::InvSrcAlpha));
    // Fills the bottom half and leaves the top half alone, so the second quad blends with the
    // alpha from the clear and not with one written here.
    ASSERT_EQ(DrawColorQuad(-1, -1, 1, 0, 0x4000ff00), Result::Ok);
    State(RenderState::SrcBlend, U(Blend::DestAlpha));
    State(RenderState::DestBlend, U(Blend::InvDestAlpha));
    ASSERT_EQ(DrawColorQuad(-1, 0, 1, 1, 0xc00000ff), Result::Ok);
  };
  drawPair();
  ASSERT_EQ(device->SetRenderTarget(0, x8->GetSurfaceLevel(0)), Result::Ok);
  drawPair();
  const Image texture = device->ReadRenderTarget(x8->GetSurfaceLevel(0));
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), Result::Ok);
  const Image back = Read();
  // Bottom half: source alpha 0x40 is 0.251, giving red 255 * 0.749 = 0xbf and green 255 * 0.251 =
  // 0x40 in both targets. Top half: the stored alpha 0x80 is 0.502, giving blue 0x80 and red 0x7f;
  // in the X8 texture destination alpha is 1, so blue replaces red completely.
  EXPECT_TRUE(NearColor(Argb(back, 16, 48), 0xbf4000, 1));
  EXPECT_TRUE(NearColor(Argb(back, 16, 16), 0x7f0080, 2));
  EXPECT_TRUE(NearColor(Argb(texture, 8, 24), 0xbf4000, 1));
  EXPECT_TRUE(NearColor(Argb(texture, 8, 8), 0x0000ff, 1));
}

// Additive blending (DESTBLEND ONE) as the sprite arrays use it.
TEST_F(DeviceTest, AdditiveBlending) {
  State(RenderState::Lighting, 0);
  ClearAll(0xff202020);
  State(RenderState::ZEnable, 0);
  State(RenderState::AlphaBlendEnable, 1);
  State(RenderState::SrcBlend, U(Blend::SrcAlpha));
  State(RenderState::DestBlend, U(Blend::One));
  ASSERT_EQ(DrawColorQuad(-1, -1, 1, 1, 0x80ff4000), Result::Ok);
  // Source alpha 0x80 halves the quad's colour to 0x80, 0x20, 0x00, and the full destination 0x20
  // is added to each channel: 0xa0, 0x40, 0x20.
  EXPECT_TRUE(NearColor(Probe(32, 32), 0xa04020, 1));
}

}  // namespace
}  // namespace vistrello::gfx::testing

namespace vistrello::gfx::testing {
namespace {

// Camera-space position as stage coordinates, through the stage's texture
// matrix with COUNT2: u = 0.25 x + 0.5 puts the left half of a quad spanning
// x = -1..1 on texel 0 (red) and the right half on texel 1 (green). The
// matrix is ignored for pre-transformed vertices.
TEST_F(DeviceTest, CameraSpacePositionThroughTextureMatrix) {
  State(RenderState::Lighting, 0);
  ClearAll(0xff000000);
  device->SetTexture(1, MakeTexture(2, 1, {0xffff0000, 0xff00ff00}));
  Sampler(1, SamplerState::AddressU, U(TextureAddress::Clamp));
  Stage(0, TextureStageState::ColorOp, U(TextureOp::SelectArg1));
  Stage(0, TextureStageState::ColorArg1, TextureArg::Diffuse);
  Stage(1, TextureStageState::ColorOp, U(TextureOp::SelectArg1));
  Stage(1, TextureStageState::ColorArg1, TextureArg::Texture);
  // The flag replaces the vertex coordinates with the camera-space position, while the low bits
  // still name set 1. That set is what the pre-transformed quad below uses.
  Stage(1, TextureStageState::TexCoordIndex, TexCoordIndex::CameraSpacePosition | 1);
  Stage(1, TextureStageState::TextureTransformFlags, TextureTransformFlags::Count2);
  // Vectors are rows here, so the offset 0.5 goes in row 3. The second column stays 0, which gives
  // v = 0 everywhere and is enough for a texture one texel high.
  D3DXMATRIX m{};
  m.m[0][0] = 0.25f;
  m.m[3][0] = 0.5f;
  device->SetTransform(TransformState::Texture1, m);
  ASSERT_EQ(DrawColorQuad(-1, 0, 1, 1, 0xffffffff), Result::Ok);
  // Pre-transformed: coordinates (0.75, 0) pass untransformed (green).
  ASSERT_EQ(Draw(FVF::XYZRHW | FVF::Tex2, PrimitiveType::TriangleStrip,
                 {0, 32, 0.5f, 1, 0, 0, 0.75f, 0, 64, 32, 0.5f, 1, 0, 0, 0.75f, 0,
                  0, 64, 0.5f, 1, 0, 0, 0.75f, 0, 64, 64, 0.5f, 1, 0, 0, 0.75f, 0},
                 2),
            Result::Ok);
  const Image image = Read();
  // Column 10 is x = -0.69, so u = 0.33 (red); column 54 is x = 0.69, so u = 0.67 (green). In the
  // lower quad set 0 holds u = 0, which would be red, so green also shows that set 1 was used.
  EXPECT_TRUE(NearColor(Argb(image, 10, 10), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 54, 10), 0x00ff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 10, 54), 0x00ff00, 0));
}

}  // namespace
}  // namespace vistrello::gfx::testing

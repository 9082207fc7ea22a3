// Pixel centres, coverage and the top-left fill rule, pre-transformed vertices,
// depth clipping and clamping, culling and flat shading.
#include <string>

#include "tests/gfx/gfx_test_util.h"

namespace vistrello::gfx::testing {
namespace {

// ---------------------------------------------------------------------------
// Which pixels an axis-aligned pre-transformed quad covers: every pixel whose
// centre (integer coordinates) lies inside, or on the left or top edge.

struct CoverageCase {
  const char* name;
  // Corners in pixels. Integers are pixel centres, so 0.5 is the border between columns 0 and 1.
  float x0, y0, x1, y1;
  int cx0, cy0, cx1, cy1;  // covered columns cx0..cx1-1, rows cy0..cy1-1
};

class RhwCoverageTest : public DeviceTest, public ::testing::WithParamInterface<CoverageCase> {};

TEST_P(RhwCoverageTest, CoversExactlyThePixelsWhoseCentresAreInside) {
  const CoverageCase& c = GetParam();
  ClearAll(0xffff0000);
  ASSERT_EQ(DrawRhwQuad(c.x0, c.y0, c.x1, c.y1, 0xff00ff00), Result::Ok);
  const Image image = Read();
  int wrong = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool inside = x >= c.cx0 && x < c.cx1 && y >= c.cy0 && y < c.cy1;
      const std::uint32_t expected = inside ? 0x00ff00 : 0xff0000;
      // The counter advances only on a mismatch, since && evaluates it last. After four messages
      // the reporting stops but the counting goes on, so the final check still shows the full
      // total.
      if (!NearColor(Argb(image, x, y), expected, 0) && ++wrong <= 4) {
        ADD_FAILURE() << c.name << ": pixel (" << x << "," << y << ") "
                      << (inside ? "not covered" : "covered");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Coverage is x0 <= x < x1, so the first column is x0 rounded up and the end column is x1 rounded
// up. FractionalEdges spans 10.25 to 20.5 and covers columns 11 to 20, written as 11 and 21. The
// half-shifted quad starts at column 1 and would reach column 64, which the 64-pixel target cuts
// off.
INSTANTIATE_TEST_SUITE_P(
    Quads, RhwCoverageTest,
    ::testing::Values(
        CoverageCase{"WholeTarget", 0, 0, 64, 64, 0, 0, 64, 64},
        CoverageCase{"TexelExact", -0.5f, -0.5f, 63.5f, 63.5f, 0, 0, 64, 64},
        CoverageCase{"HalfShiftedLosesFirstRowAndColumn", 0.5f, 0.5f, 64.5f, 64.5f, 1, 1, 64, 64},
        CoverageCase{"EdgesOnCentres", 10, 12, 20, 30, 10, 12, 20, 30},
        CoverageCase{"FractionalEdges", 10.25f, 10.75f, 20.5f, 30.5f, 11, 11, 21, 31}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Fill convention on four triangles meeting in an 8x8 target (left, top,
// right, bottom), drawn pre-transformed or through NDC with identity matrices.

struct FillCase {
  const char* name;
  bool untransformed;
  // A sixteenth of a pixel is enough to move edges off the pixel centres, so ties vanish and a
  // neighbouring triangle or the background takes the pixel.
  float dx, dy;  // nudge in pixels
  int column0, row0;
  // Each letter names the triangle expected to own that pixel; the lambda in the test maps colours
  // back to these letters, with '.' for anything else.
  const char* rows[4];  // two columns per row, from (column0, row0)
};

class FillRuleTest : public DeviceTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillRuleTest, FollowsTopLeftRule) {
  const FillCase& c = GetParam();
  // Replaces the 64x64 device from SetUp, so the states below have to be set after this line.
  MakeDevice(8, 8);
  State(RenderState::Lighting, 0);
  // With culling off, coverage alone decides which triangle owns a pixel.
  State(RenderState::CullMode, U(Cull::None));
  ClearAll(0xff000000);
  // The four triangles share the point (3,3) and together tile columns 2 to 4 and rows 1 to 5.
  // Many pixel centres fall exactly on shared or outer edges, where the tie-break becomes visible.
  const struct {
    char name;
    std::uint32_t color;
    float p[3][2];
  } tris[4] = {{'L', 0xffff0000, {{2, 1}, {3, 3}, {2, 5}}},
               {'T', 0xff00ff00, {{2, 1}, {4, 1}, {3, 3}}},
               {'R', 0xff0000ff, {{4, 1}, {4, 5}, {3, 3}}},
               {'B', 0xffffff00, {{3, 3}, {4, 5}, {2, 5}}}};
  for (const auto& t : tris) {
    std::vector<Word> words;
    for (const auto& p : t.p) {
      const float x = p[0] + c.dx, y = p[1] + c.dy;
      if (c.untransformed) {
        // Inverts the 8x8 viewport mapping: pixel 0..8 becomes -1..1 with y flipped, so (2,1)
        // turns into (-0.5, 0.75). The untransformed case therefore lands on the same pixels as
        // the pre-transformed one.
        words.insert(words.end(), {x / 4 - 1, 1 - y / 4, 0.5f, C(t.color)});
      } else {
        words.insert(words.end(), {x, y, 0.5f, 1.0f, C(t.color)});
      }
    }
    // The FVF has to match the words pushed above: four per vertex for XYZ, five for XYZRHW.
    const std::uint32_t fvf = (c.untransformed ? FVF::XYZ : FVF::XYZRHW) | FVF::Diffuse;
    ASSERT_EQ(Draw(fvf, PrimitiveType::TriangleList, words, 1), Result::Ok);
  }
  const Image image = Read();
  // Alpha is masked off so that only the RGB part identifies the triangle.
  auto name = [](std::uint32_t argb) {
    switch (argb & 0xFFFFFF) {
      case 0xff0000:
        return 'L';
      case 0x00ff00:
        return 'T';
      case 0x0000ff:
        return 'R';
      case 0xffff00:
        return 'B';
      default:
        return '.';
    }
  };
  for (int r = 0; r < 4; ++r) {
    std::string got;
    for (int k = 0; k < 2; ++k) got += name(Argb(image, c.column0 + k, c.row0 + r));
    EXPECT_EQ(got, c.rows[r]) << c.name << " row " << c.row0 + r;
  }
}

// Without a nudge, row 1 lies on the top edge of T, giving "TT". At row 3, (2,3) is on the left
// edge of L, and (3,3) touches all four triangles but goes to R, whose left edges meet there.
// Nudged up by 1/16, the centre (3,3) lies slightly below the shared point and falls to B instead.
// Nudged down, the top edge sits at 1.0625, so row 1 is empty and the block starts at row 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillRuleTest,
    ::testing::Values(FillCase{"EdgeRhw", false, 0, 0, 2, 1, {"TT", "LT", "LR", "LB"}},
                      FillCase{"EdgeUntransformed", true, 0, 0, 2, 1, {"TT", "LT", "LR", "LB"}},
                      FillCase{"NudgedRight", true, 1.0f / 16, 0, 3, 1, {"TT", "TR", "LR", "BR"}},
                      FillCase{"NudgedLeft", true, -1.0f / 16, 0, 2, 1, {"TT", "LT", "LR", "LB"}},
                      FillCase{"NudgedUp", true, 0, -1.0f / 16, 2, 1, {"LT", "LT", "LB", "LB"}},
                      FillCase{"NudgedDown", true, 0, 1.0f / 16, 2, 2, {"LT", "LT", "LB", "LB"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Centre case: corners on half-integers.
TEST_F(DeviceTest, FillRuleCentreCase) {
  MakeDevice(8, 8);
  // Lighting needs no switch here: pre-transformed vertices bypass it and keep their diffuse
  // colours.
  State(RenderState::CullMode, U(Cull::None));
  ClearAll(0xff000000);
  // The same shape moved by half a pixel, spanning 1.5 to 3.5 by 1.5 to 5.5. No pixel centre lies
  // on an edge, so each has one clear owner.
  const struct {
    std::uint32_t color;
    float p[3][2];
  } tris[4] = {{0xffff0000, {{1.5f, 1.5f}, {2.5f, 3.5f}, {1.5f, 5.5f}}},
               {0xff00ff00, {{1.5f, 1.5f}, {3.5f, 1.5f}, {2.5f, 3.5f}}},
               {0xff0000ff, {{3.5f, 1.5f}, {3.5f, 5.5f}, {2.5f, 3.5f}}},
               {0xffffff00, {{2.5f, 3.5f}, {3.5f, 5.5f}, {1.5f, 5.5f}}}};
  for (const auto& t : tris) {
    std::vector<Word> words;
    for (const auto& p : t.p) words.insert(words.end(), {p[0], p[1], 0.5f, 1.0f, C(t.color)});
    ASSERT_EQ(Draw(FVF::XYZRHW | FVF::Diffuse, PrimitiveType::TriangleList, words, 1), Result::Ok);
  }
  const Image image = Read();
  // Rows 2 to 5 of columns 2 and 3. At y = 2 the green triangle spans x 1.75 to 3.25 and takes
  // both pixels; at y = 3 the red one ends at 2.25 and the blue one starts at 2.75, so the row
  // splits.
  const std::uint32_t expected[4][2] = {
      {0x00ff00, 0x00ff00}, {0xff0000, 0x0000ff}, {0xff0000, 0x0000ff}, {0xffff00, 0xffff00}};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(NearColor(Argb(image, 2 + k, 2 + r), expected[r][k], 0)) << r << "," << k;
    }
  }
}

// The viewport maps NDC onto its rectangle with pixel centres on integers.
TEST_F(DeviceTest, ViewportPlacesNdcQuad) {
  State(RenderState::Lighting, 0);
  ClearAll(0xffff0000);
  // Set after ClearAll, because a clear is confined to the viewport and the red border checked
  // below must exist outside it. The rectangle starts at (16,8) and is 32 by 40, so it covers
  // columns 16 to 47 and rows 8 to 47.
  ASSERT_EQ(device->SetViewport(Viewport{16, 8, 32, 40, 0, 1}), Result::Ok);
  ASSERT_EQ(DrawColorQuad(-1, -1, 1, 1, 0xff00ff00), Result::Ok);
  const Image image = Read();
  // The first two probes are opposite inner corners; the other four sit one pixel beyond the left,
  // right, top and bottom edges.
  EXPECT_TRUE(NearColor(Argb(image, 16, 8), 0x00ff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 47, 47), 0x00ff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 15, 20), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 48, 20), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 20, 7), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 20, 48), 0xff0000, 0));
}

// rhw does not move the position, and rhw = 0 still draws.
TEST_F(DeviceTest, RhwValueDoesNotScalePosition) {
  ClearAll(0xff0000ff);
  // If rhw scaled the position, the edges would leave 9..57 and 11..30, and the probes on both
  // sides of them below would fail.
  ASSERT_EQ(DrawRhwQuad(9, 11, 57, 30, 0xffffff00, 0, 0, 1, 1, 0.5f, 2.0f), Result::Ok);
  // An rhw of 0 has no finite w, so a renderer that recovers w by plain division would lose this
  // quad.
  ASSERT_EQ(DrawRhwQuad(0, 40, 10, 50, 0xffffffff, 0, 0, 1, 1, 0.5f, 0.0f), Result::Ok);
  const Image image = Read();
  EXPECT_TRUE(NearColor(Argb(image, 9, 11), 0xffff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 56, 29), 0xffff00, 0));
  EXPECT_TRUE(NearColor(Argb(image, 8, 11), 0x0000ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 57, 29), 0x0000ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 9, 30), 0x0000ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 5, 45), 0xffffff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 12, 45), 0x0000ff, 0));
}

// Texel-exact mapping: a quad from -0.5 to w-0.5 shows every texel once, also
// with bilinear filtering.
TEST_F(DeviceTest, TexelExactQuadReproducesTexture) {
  std::vector<std::uint32_t> texels(64 * 64);
  for (std::uint32_t i = 0; i < texels.size(); ++i) {
    // The product wraps modulo 2^32 and its low 24 bits become the colour. The multiplier is odd,
    // so all 4096 texels differ and a shift by one texel shows up as mismatches; texel 1, for
    // example, is 0x3779b1.
    texels[i] = 0xff000000u | ((i * 2654435761u) & 0xFFFFFF);
  }
  device->SetTexture(0, MakeTexture(64, 64, texels));
  // Takes the first argument alone, by default the texture, so the diffuse colour plays no part.
  Stage(0, TextureStageState::ColorOp, U(TextureOp::SelectArg1));
  for (TextureFilter filter : {TextureFilter::Point, TextureFilter::Linear}) {
    Sampler(0, SamplerState::MinFilter, U(filter));
    Sampler(0, SamplerState::MagFilter, U(filter));
    ClearAll(0xff000000);
    // Column x gets u = (x + 0.5) / 64, the exact centre of texel x. Linear filtering then gives
    // that texel the full weight, which is why both filters must reproduce the same image.
    ASSERT_EQ(DrawRhwQuad(-0.5f, -0.5f, 63.5f, 63.5f, 0xffffffff), Result::Ok);
    const Image image = Read();
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // The tolerance of 2 leaves room for rounding in filtering; the count adds one for each
        // pixel outside it.
        wrong += !NearColor(Argb(image, x, y), texels[y * 64 + x], 2);
      }
    }
    EXPECT_EQ(wrong, 0) << "filter " << U(filter);
  }
}

// ---------------------------------------------------------------------------
// Depth: untransformed z outside [0,1] is clipped; pre-transformed z is
// clamped. Depth cleared to 0.75 and not written; z runs from 1.1 at the left
// to -1.1 at the right.

TEST_F(DeviceTest, DepthClipsUntransformedAndClampsPretransformed) {
  State(RenderState::Lighting, 0);
  // Without depth writes, all four draws compare against the cleared 0.75 and not against each
  // other.
  State(RenderState::ZWriteEnable, 0);
  ASSERT_EQ(device->Clear(ClearFlags::Target | ClearFlags::ZBuffer, 0xffffffff, 0.75f, 0),
            Result::Ok);
  // Fills the upper half of the target, rows 0 to 31; rhwQuad fills the lower half with the same
  // depth slope.
  auto ndcQuad = [&](std::uint32_t color) {
    return Draw(FVF::XYZ | FVF::Diffuse, PrimitiveType::TriangleStrip,
                {-1, 1, 1.1f, C(color), 1, 1, -1.1f, C(color), -1, 0, 1.1f, C(color), 1, 0, -1.1f,
                 C(color)},
                2);
  };
  auto rhwQuad = [&](std::uint32_t color) {
    return Draw(FVF::XYZRHW | FVF::Diffuse, PrimitiveType::TriangleStrip,
                {0, 32, 1.1f, 1, C(color), 64, 32, -1.1f, 1, C(color),
                 0, 64, 1.1f, 1, C(color), 64, 64, -1.1f, 1, C(color)},
                2);
  };
  // Greater paints where z is above 0.75 and Less where it is below, so the two colours of each
  // half meet near x = 10.2. White left in the upper half marks clipped pixels.
  State(RenderState::ZFunc, U(Cmp::Greater));
  ASSERT_EQ(ndcQuad(0xffff0000), Result::Ok);
  State(RenderState::ZFunc, U(Cmp::Less));
  ASSERT_EQ(ndcQuad(0xff0000ff), Result::Ok);
  ASSERT_EQ(rhwQuad(0xff00ff00), Result::Ok);
  State(RenderState::ZFunc, U(Cmp::Greater));
  ASSERT_EQ(rhwQuad(0xffffff00), Result::Ok);
  const Image image = Read();
  // z at column x is 1.1 - 2.2 * x / 64: 1 near x = 2.9, 0.75 near 10.2, 0 at 32.
  const struct {
    int x;
    std::uint32_t top, bottom;
  } probes[] = {{2, 0xffffff, 0xffff00},  {4, 0xff0000, 0xffff00},  {9, 0xff0000, 0xffff00},
                {11, 0x0000ff, 0x00ff00}, {31, 0x0000ff, 0x00ff00}, {33, 0xffffff, 0x00ff00},
                {60, 0xffffff, 0x00ff00}};
  for (const auto& p : probes) {
    EXPECT_TRUE(NearColor(Argb(image, p.x, 16), p.top, 0)) << "untransformed x=" << p.x;
    EXPECT_TRUE(NearColor(Argb(image, p.x, 48), p.bottom, 0)) << "pre-transformed x=" << p.x;
  }
}

// With the depth test off, pre-transformed z outside [0,1] is drawn.
TEST_F(DeviceTest, PretransformedDepthOutsideRangeDrawsWithoutDepthTest) {
  State(RenderState::ZEnable, 0);
  ClearAll(0xff000000);
  ASSERT_EQ(Draw(FVF::XYZRHW | FVF::Diffuse, PrimitiveType::TriangleStrip,
                 {0, 0,  -0.5f, 1, C(0xff00ff00), 64, 0,  1.5f, 1, C(0xff00ff00),
                  0, 64, -0.5f, 1, C(0xff00ff00), 64, 64, 1.5f, 1, C(0xff00ff00)},
                 2),
            Result::Ok);
  const Image image = Read();
  // Depth runs from -0.5 to 1.5 across the target, passing 0 at x = 16 and 1 at x = 48. Columns 0
  // and 63 are therefore out of range, while 20 and 40 are inside it.
  for (int x : {0, 20, 40, 63}) {
    EXPECT_TRUE(NearColor(Argb(image, x, 32), 0x00ff00, 0)) << x;
  }
}

// Depth bias is added in [0,1] depth units.
TEST_F(DeviceTest, DepthBiasInNormalisedUnits) {
  State(RenderState::Lighting, 0);
  // Keeps the cleared 0.5 as the reference depth for both quads.
  State(RenderState::ZWriteEnable, 0);
  ASSERT_EQ(device->Clear(ClearFlags::Target | ClearFlags::ZBuffer, 0xff000000, 0.5f, 0),
            Result::Ok);
  // z 0.4 fails LESSEQUAL against 0.5 once biased by +0.2, passes unbiased.
  State(RenderState::DepthBias, FloatBits(0.2f));
  ASSERT_EQ(DrawColorQuad(-1, -1, 0, 1, 0xffff0000, 0.4f), Result::Ok);
  // The bias persists between draws; left at 0.2, it would reject the right-hand quad as well.
  State(RenderState::DepthBias, FloatBits(0.0f));
  ASSERT_EQ(DrawColorQuad(0, -1, 1, 1, 0xff00ff00, 0.4f), Result::Ok);
  const Image image = Read();
  // Black is the clear colour, so it proves that the biased quad was rejected.
  EXPECT_TRUE(NearColor(Argb(image, 16, 32), 0x000000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 48, 32), 0x00ff00, 0));
}

// ---------------------------------------------------------------------------
// Culling judges winding as the triangle appears on screen (y down): CCW (the
// default) removes counter-clockwise triangles, CW removes clockwise ones.
// Checked on the back buffer and inside a render-target texture.

struct CullCase {
  const char* name;
  Cull mode;
  // Expected visibility of the red and the green triangle respectively.
  bool drawsOnScreenCounterClockwise;
  bool drawsOnScreenClockwise;
};

class CullTest : public DeviceTest, public ::testing::WithParamInterface<CullCase> {};

TEST_P(CullTest, MatchesDirect3D) {
  const CullCase& c = GetParam();
  auto rt = device->CreateTexture(64, 64, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default);
  ASSERT_NE(rt, nullptr);
  // The back buffer pass comes first, since nothing binds it again once the texture has become the
  // render target.
  for (bool intoTexture : {false, true}) {
    if (intoTexture) {
      ASSERT_EQ(device->SetRenderTarget(0, rt->GetSurfaceLevel(0)), Result::Ok);
    }
    State(RenderState::Lighting, 0);
    State(RenderState::CullMode, U(c.mode));
    // Only colour is cleared; the depth test is switched off before the draw, so old depth values
    // cannot affect it.
    ASSERT_EQ(device->Clear(ClearFlags::Target, 0xff000000, 1, 0), Result::Ok);
    State(RenderState::ZEnable, 0);
    // (-1,-1) -> (0,-1) -> (0,0) appears counter-clockwise on screen (bottom-left quadrant);
    // (0,0) -> (1,0) -> (1,-1) appears clockwise (bottom-right quadrant).
    ASSERT_EQ(
        Draw(FVF::XYZ | FVF::Diffuse, PrimitiveType::TriangleList,
             {-1, -1, 0.5f, C(0xffff0000), 0, -1, 0.5f, C(0xffff0000), 0, 0,  0.5f, C(0xffff0000),
              0,  0,  0.5f, C(0xff00ff00), 1, 0,  0.5f, C(0xff00ff00), 1, -1, 0.5f, C(0xff00ff00)},
             2),
        Result::Ok);
    // Reads whichever target is bound, so the second pass inspects the texture.
    const Image image = Read();
    // Pixel (24,56) is NDC (-0.25, -0.75), inside the red triangle; (56,40) is (0.75, -0.25),
    // inside the green one. A culled triangle leaves black, which makes the comparison false.
    EXPECT_EQ((Argb(image, 24, 56) & 0xFFFFFF) == 0xff0000, c.drawsOnScreenCounterClockwise)
        << c.name << (intoTexture ? " (texture)" : "");
    EXPECT_EQ((Argb(image, 56, 40) & 0xFFFFFF) == 0x00ff00, c.drawsOnScreenClockwise)
        << c.name << (intoTexture ? " (texture)" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CullTest,
                         ::testing::Values(CullCase{"None", Cull::None, true, true},
                                           CullCase{"CW", Cull::CW, true, false},
                                           CullCase{"CCW", Cull::CCW, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// FLAT shading takes each triangle's first vertex.
TEST_F(DeviceTest, FlatShadingUsesFirstVertex) {
  State(RenderState::Lighting, 0);
  State(RenderState::ShadeMode, U(ShadeMode::Flat));
  // Both strip triangles must be visible whatever their winding.
  State(RenderState::CullMode, U(Cull::None));
  ClearAll(0xff000000);
  // Strip TL, TR, BL, BR: first triangle red (TL), second green (TR).
  ASSERT_EQ(Draw(FVF::XYZ | FVF::Diffuse, PrimitiveType::TriangleStrip,
                 {-1, 1, 0.5f, C(0xffff0000), 1, 1, 0.5f, C(0xff00ff00), -1, -1, 0.5f,
                  C(0xff0000ff), 1, -1, 0.5f, C(0xffffffff)},
                 2),
            Result::Ok);
  const Image image = Read();
  // (10,10) lies in the first triangle and (54,54) in the second, whose first vertex is the
  // strip's second. Taking the last vertex instead would give blue and white.
  EXPECT_TRUE(NearColor(Argb(image, 10, 10), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 54, 54), 0x00ff00, 0));
}

// Index 0xFFFF is an ordinary vertex (no primitive restart).
TEST_F(DeviceTest, Index65535IsAnOrdinaryVertex) {
  State(RenderState::Lighting, 0);
  State(RenderState::CullMode, U(Cull::None));
  ClearAll(0xff000000);
  // 65536 vertices make 65535 the last valid index. The stride is 12 bytes of position plus 4 of
  // colour.
  const std::uint32_t count = 65536, stride = 16;
  auto vb = device->CreateVertexBuffer(count * stride, 0, FVF::XYZ | FVF::Diffuse, Pool::Managed);
  ASSERT_NE(vb, nullptr);
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &data), Result::Ok);
  const float corners[3][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}};
  // Only these three slots are written; the rest of the buffer is left alone, as no index refers
  // to it.
  const std::uint32_t slots[3] = {0, 1, 65535};
  for (int i = 0; i < 3; ++i) {
    // The last slot starts at 65535 * 16 = 1048560, and its 16 bytes end exactly at the end of the
    // buffer.
    auto* p = static_cast<std::uint8_t*>(data) + slots[i] * stride;
    std::memcpy(p, corners[i], 12);
    const std::uint32_t color = 0xff00ff00;
    std::memcpy(p + 12, &color, 4);
  }
  vb->Unlock();
  auto ib = device->CreateIndexBuffer(6, 0, Format::Index16, Pool::Managed);
  ASSERT_NE(ib, nullptr);
  ASSERT_EQ(ib->Lock(0, 0, &data), Result::Ok);
  const std::uint16_t indices[3] = {0, 1, 65535};
  std::memcpy(data, indices, 6);
  ib->Unlock();
  device->SetFVF(FVF::XYZ | FVF::Diffuse);
  device->SetStreamSource(0, vb, 0, stride);
  device->SetIndices(ib);
  // The vertex range passed is the full count, so that it includes index 65535.
  ASSERT_EQ(device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, count, 0, 1),
            Result::Ok);
  // Were 0xFFFF taken as a restart marker, only two vertices would remain, no triangle would form
  // and this pixel would stay black.
  EXPECT_TRUE(NearColor(Probe(8, 8), 0x00ff00, 0));
}

}  // namespace
}  // namespace vistrello::gfx::testing

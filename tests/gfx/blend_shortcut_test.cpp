// Draws blended by source alpha whose alpha is known to be 0 or 1 everywhere
// (skipped, or drawn without the blend) give the pixels of a real blend, and
// draws whose alpha is not certain still blend.
#include "tests/gfx/gfx_test_util.h"

namespace vistrello::gfx::testing {
namespace {

using TSS = TextureStageState;

// The three colour channels differ, so a swapped channel shows, and the alpha of 0x80 is neither 0
// nor 1, so an unwanted write to the target's alpha shows as well.
constexpr std::uint32_t kTarget = 0x80306090;

struct BlendCase {
  const char* name;
  std::uint32_t diffuse;
  std::vector<std::uint32_t> texels;  // 2 x 1; empty: no texture
  Format format;
  TextureOp alphaOp;          // alpha arg1 TEXTURE, arg2 DIFFUSE
  std::uint32_t left, right;  // expected at the left and right halves
};

// The device fixture is already a test class, so the parameter is added through the interface
// alone rather than through a second test base.
class BlendShortcutTest : public DeviceTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendShortcutTest, MatchesTheBlend) {
  const BlendCase& c = GetParam();
  State(RenderState::Lighting, 0);
  // With the depth test off, the result depends on the blend alone.
  State(RenderState::ZEnable, 0);
  ClearAll(kTarget);
  State(RenderState::AlphaBlendEnable, 1);
  State(RenderState::SrcBlend, U(Blend::SrcAlpha));
  State(RenderState::DestBlend, U(Blend::InvSrcAlpha));
  std::shared_ptr<Texture> texture;
  if (!c.texels.empty()) texture = MakeTexture(2, 1, c.texels, c.format);
  device->SetTexture(0, texture);
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  // Colour is selected and never multiplied, so a case's diffuse alpha can affect the result only
  // through the alpha stage and the blend factors.
  Stage(0, TSS::ColorArg1, texture ? TextureArg::Texture : TextureArg::Diffuse);
  Stage(0, TSS::AlphaOp, U(c.alphaOp));
  Stage(0, TSS::AlphaArg1, TextureArg::Texture);
  Stage(0, TSS::AlphaArg2, TextureArg::Diffuse);
  ASSERT_EQ(DrawRhwQuad(0, 0, 64, 64, c.diffuse), Result::Ok);
  // The quad is 64 pixels wide and the texture two texels, so 16 and 48 lie in the middle of each
  // texel's half, away from the boundary between them.
  EXPECT_TRUE(NearColor(Probe(16, 32), c.left, 2, true)) << c.name;
  EXPECT_TRUE(NearColor(Probe(48, 32), c.right, 2, true)) << c.name;
}

// Expected values follow source times alpha plus target times one minus alpha, for the alpha
// channel too. For 0x80FF0000, alpha is 128/255, about 0.502: red is 255 x 0.502 + 48 x 0.498,
// about 152 or 0x98, green 96 x 0.498, about 0x30, and blue 144 x 0.498, about 0x48. Alpha 0
// leaves the target whole, including its own alpha, and alpha 1 replaces it. An X8 texel counts as
// opaque whatever its top byte holds, so those zeros must not make the draw vanish.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlendShortcutTest,
    ::testing::Values(BlendCase{"transparent vertices",
                                0x00FF0000,
                                {},
                                Format::A8R8G8B8,
                                TextureOp::SelectArg2,
                                kTarget,
                                kTarget},
                      BlendCase{"opaque vertices",
                                0xFFFF0000,
                                {},
                                Format::A8R8G8B8,
                                TextureOp::SelectArg2,
                                0xFFFF0000,
                                0xFFFF0000},
                      BlendCase{"half-transparent vertices",
                                0x80FF0000,
                                {},
                                Format::A8R8G8B8,
                                TextureOp::SelectArg2,
                                0x80983048,
                                0x80983048},
                      // Alpha that reads a missing texture passes the diffuse alpha on.
                      BlendCase{"no texture",
                                0x00FF0000,
                                {},
                                Format::A8R8G8B8,
                                TextureOp::SelectArg1,
                                kTarget,
                                kTarget},
                      BlendCase{"one transparent texel",
                                0xFFFFFFFF,
                                {0x0000FF00, 0xFF00FF00},
                                Format::A8R8G8B8,
                                TextureOp::SelectArg1,
                                kTarget,
                                0xFF00FF00},
                      BlendCase{"opaque texture",
                                0xFFFFFFFF,
                                {0xFF00FF00, 0xFF0000FF},
                                Format::A8R8G8B8,
                                TextureOp::SelectArg1,
                                0xFF00FF00,
                                0xFF0000FF},
                      BlendCase{"opaque texture, transparent vertices",
                                0x00FFFFFF,
                                {0xFF00FF00, 0xFF0000FF},
                                Format::A8R8G8B8,
                                TextureOp::Modulate,
                                kTarget,
                                kTarget},
                      BlendCase{"opaque texture, half-transparent vertices",
                                0x80FFFFFF,
                                {0xFF00FF00, 0xFF00FF00},
                                Format::A8R8G8B8,
                                TextureOp::Modulate,
                                0x8018B048,
                                0x8018B048},
                      BlendCase{"X8 texture",
                                0xFFFFFFFF,
                                {0x0000FF00, 0x000000FF},
                                Format::X8R8G8B8,
                                TextureOp::SelectArg1,
                                0xFF00FF00,
                                0xFF0000FF}));

// A transparent draw that writes depth still writes it.
TEST_F(DeviceTest, TransparentDrawStillWritesDepth) {
  State(RenderState::Lighting, 0);
  State(RenderState::ZEnable, 1);
  // Both the depth test and depth writing are on, because the second draw detects the first one
  // only through the depth it left behind.
  State(RenderState::ZWriteEnable, 1);
  ClearAll(kTarget);
  State(RenderState::AlphaBlendEnable, 1);
  State(RenderState::SrcBlend, U(Blend::SrcAlpha));
  State(RenderState::DestBlend, U(Blend::InvSrcAlpha));
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  Stage(0, TSS::ColorArg1, TextureArg::Diffuse);
  Stage(0, TSS::AlphaOp, U(TextureOp::SelectArg1));
  Stage(0, TSS::AlphaArg1, TextureArg::Diffuse);
  // The vertex alpha is 0, so the colour can't change, yet the quad must leave its depth of 0.2
  // behind. Skipping the whole draw would be right for the picture at this point but wrong for the
  // draws that follow.
  ASSERT_EQ(DrawRhwQuad(0, 0, 64, 64, 0x00FF0000, 0, 0, 1, 1, 0.2f), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), kTarget, 2, true));
  // The blend is turned off so that the second quad would plainly cover the target if it passed
  // the depth test.
  State(RenderState::AlphaBlendEnable, 0);
  ASSERT_EQ(DrawRhwQuad(0, 0, 64, 64, 0xFF00FF00, 0, 0, 1, 1, 0.5f), Result::Ok);
  // The opaque green quad lies at 0.5, behind the invisible one at 0.2, so it must be rejected and
  // the target colour stays. Green here would mean that the first draw wrote no depth.
  EXPECT_TRUE(NearColor(Probe(32, 32), kTarget, 2, true));
}

}  // namespace
}  // namespace vistrello::gfx::testing

// The texture-stage combiner against measured Direct3D 9 results: every colour
// operation, the cascade and DISABLE rules, TEMP/TFACTOR/CONSTANT, clamping,
// modifiers, coordinate indices, unbound textures and the default diffuse.
#include <functional>

#include "tests/gfx/gfx_test_util.h"

namespace vistrello::gfx::testing {
namespace {

using TSS = TextureStageState;

// ---------------------------------------------------------------------------
// Every colour operation on one reference input: ARG0 = DIFFUSE 0x55ff0000,
// ARG1 = TEXTURE 0x9900ff00, ARG2 = TFACTOR 0xdd333333; alpha stays default.

struct OpCase {
  // Becomes the test's name suffix through the lambda that closes the INSTANTIATE call, so it must
  // be unique within the suite and made of letters and digits.
  const char* name;
  TextureOp op;
  // RGB with the top byte left at 0, because the comparison in the test body leaves alpha out.
  std::uint32_t expected;
};

// GoogleTest builds a new fixture object for each OpCase, so the body sets just the states that
// differ from the device defaults and has nothing to restore afterwards.
class ColorOpTest : public DeviceTest, public ::testing::WithParamInterface<OpCase> {};

// Draws one quad over the whole target with all three arguments bound to different sources and
// reads back its centre. A swapped or ignored argument changes the result for most operations.
TEST_P(ColorOpTest, MatchesDirect3D) {
  const OpCase& c = GetParam();
  // Lighting starts on, and a quad lit without lights comes out black, so the diffuse argument
  // would be lost.
  State(RenderState::Lighting, 0);
  State(RenderState::TextureFactor, 0xdd333333);
  ClearAll(0xFF000000);
  auto tex = MakeTexture(1, 1, {0x9900ff00});
  ASSERT_NE(tex, nullptr);
  device->SetTexture(0, tex);
  // ARG0 is read just by the three-argument operations MULTIPLYADD and LERP; setting it for the
  // others has no effect on their result.
  Stage(0, TSS::ColorArg0, TextureArg::Diffuse);
  Stage(0, TSS::ColorArg1, TextureArg::Texture);
  Stage(0, TSS::ColorArg2, TextureArg::TFactor);
  Stage(0, TSS::ColorOp, U(c.op));
  ASSERT_EQ(DrawTexturedQuad(-1, -1, 1, 1, 0x55ff0000), Result::Ok);
  // The tolerance of 3 absorbs 8-bit rounding: ADDSIGNED, for one, gives 1 + 0.2 - 0.5 = 0.7,
  // which is 178.5 of 255 and may be stored as 0xb2 or 0xb3.
  EXPECT_TRUE(NearColor(Probe(32, 32), c.expected, 3)) << c.name;
}

// As fractions, ARG0 is (1, 0, 0) with alpha 0.333, ARG1 is (0, 1, 0) with alpha 0.6 and ARG2 is
// 0.2 grey with alpha 0.867. BLENDTEXTUREALPHA gives green 1 * 0.6 + 0.2 * 0.4 = 0.68 = 0xad and
// red 0.2 * 0.4 = 0.08 = 0x14. DOTPRODUCT3 gives 4 * (0.15 - 0.15 + 0.15) = 0.6 = 0x99.
// BLENDCURRENTALPHA equals BLENDDIFFUSEALPHA because CURRENT at stage 0 is the diffuse. LERP
// weights per channel by ARG0, so red comes from ARG1 and the rest from ARG2.
INSTANTIATE_TEST_SUITE_P(
    AllOps, ColorOpTest,
    ::testing::Values(
        OpCase{"SelectArg1", TextureOp::SelectArg1, 0x00ff00},
        OpCase{"SelectArg2", TextureOp::SelectArg2, 0x333333},
        OpCase{"Modulate", TextureOp::Modulate, 0x003300},
        OpCase{"Modulate2x", TextureOp::Modulate2x, 0x006600},
        OpCase{"Modulate4x", TextureOp::Modulate4x, 0x00cc00},
        OpCase{"Add", TextureOp::Add, 0x33ff33},
        OpCase{"AddSigned", TextureOp::AddSigned, 0x00b200},
        OpCase{"AddSigned2x", TextureOp::AddSigned2x, 0x00ff00},
        OpCase{"Subtract", TextureOp::Subtract, 0x00cc00},
        OpCase{"AddSmooth", TextureOp::AddSmooth, 0x33ff33},
        OpCase{"BlendDiffuseAlpha", TextureOp::BlendDiffuseAlpha, 0x227722},
        OpCase{"BlendTextureAlpha", TextureOp::BlendTextureAlpha, 0x14ad14},
        OpCase{"BlendFactorAlpha", TextureOp::BlendFactorAlpha, 0x07e407},
        OpCase{"BlendTextureAlphaPM", TextureOp::BlendTextureAlphaPM, 0x14ff14},
        OpCase{"BlendCurrentAlpha", TextureOp::BlendCurrentAlpha, 0x227722},
        OpCase{"ModulateAlphaAddColor", TextureOp::ModulateAlphaAddColor, 0x1fff1f},
        OpCase{"ModulateColorAddAlpha", TextureOp::ModulateColorAddAlpha, 0x99cc99},
        OpCase{"ModulateInvAlphaAddColor", TextureOp::ModulateInvAlphaAddColor, 0x14ff14},
        OpCase{"ModulateInvColorAddAlpha", TextureOp::ModulateInvColorAddAlpha, 0xcc99cc},
        OpCase{"DotProduct3", TextureOp::DotProduct3, 0x999999},
        OpCase{"MultiplyAdd", TextureOp::MultiplyAdd, 0xff3300},
        OpCase{"Lerp", TextureOp::Lerp, 0x003333}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Cascade rules, read back with alpha. Every stage starts DISABLE; the quad's
// diffuse is 0x80ffff02.

struct CascadeCase {
  const char* name;
  // Runs after the stages are disabled and before the draw. It gets the fixture for making
  // textures and the device for setting states.
  std::function<void(DeviceTest&, Device&)> setup;
  // Includes alpha, unlike the expected colours of the other suites in this file.
  std::uint32_t expectedArgb;
  int tolerance;
};

class CascadeTest : public DeviceTest, public ::testing::WithParamInterface<CascadeCase> {};

// Blending stays off, so the alpha that leaves the cascade is stored in the target as it is and
// can be read back.
TEST_P(CascadeTest, MatchesDirect3D) {
  const CascadeCase& c = GetParam();
  State(RenderState::Lighting, 0);
  ClearAll(0x00000000);
  // Must come before the setup, or it would wipe the operations the case has just set. Stage 0 is
  // the one that changes here, as it starts with MODULATE and SELECTARG1. Arguments, constants and
  // result targets keep their defaults.
  for (std::uint32_t s = 0; s < kMaxTextureStages; ++s) {
    Stage(s, TSS::ColorOp, U(TextureOp::Disable));
    Stage(s, TSS::AlphaOp, U(TextureOp::Disable));
  }
  c.setup(*this, *device);
  ASSERT_EQ(DrawTexturedQuad(-1, -1, 1, 1, 0x80ffff02), Result::Ok);
  // The last argument brings alpha into the comparison.
  EXPECT_TRUE(NearColor(Probe(32, 32), c.expectedArgb, c.tolerance, true)) << c.name;
}

// Sets both operations of a stage and their first two arguments in one call. ARG0, the constant
// and the result target are left alone, so a case sets those itself, before or after. Arguments
// passed along with DISABLE are not read.
void Op(Device& d, std::uint32_t stage, TextureOp color, std::uint32_t arg1, std::uint32_t arg2,
        TextureOp alpha, std::uint32_t alphaArg1, std::uint32_t alphaArg2) {
  d.SetTextureStageState(stage, TSS::ColorOp, U(color));
  d.SetTextureStageState(stage, TSS::ColorArg1, arg1);
  d.SetTextureStageState(stage, TSS::ColorArg2, arg2);
  d.SetTextureStageState(stage, TSS::AlphaOp, U(alpha));
  d.SetTextureStageState(stage, TSS::AlphaArg1, alphaArg1);
  d.SetTextureStageState(stage, TSS::AlphaArg2, alphaArg2);
}

// Stage 0 bump-maps with a V8U8 texel (U = 0, V = -1/127); stage 1 gets a red texture.
void BumpThenRed(DeviceTest& dt, Device& d) {
  // The first byte is U and the second V, both signed: 0xff is -1, read as -1/127.
  const std::uint8_t texel[2] = {0x00, 0xff};
  d.SetTexture(0, dt.MakeRawTexture(1, 1, Format::V8U8, texel, 2));
  // With a single texel, any shifted coordinate still reads red, so the cases depend on what the
  // bump stage leaves in CURRENT and not on the size of the offset. Stage 1 is still DISABLE here;
  // the caller must set its operations.
  d.SetTexture(1, dt.MakeTexture(1, 1, {0xffff0000}));
  d.SetTextureStageState(0, TSS::ColorOp, U(TextureOp::BumpEnvMap));
  // The offset is V * BumpEnvMat11 = -1/127 * -0.2, about 0.0016 in v, and 0 in u because U is 0.
  d.SetTextureStageState(0, TSS::BumpEnvMat00, FloatBits(0.3f));
  d.SetTextureStageState(0, TSS::BumpEnvMat11, FloatBits(-0.2f));
  // The bump stage's own alpha operation is ignored.
  d.SetTextureStageState(0, TSS::AlphaOp, U(TextureOp::Modulate2x));
}

// Argument sources in short form for the tables below; modifiers are ORed onto them, as in D |
// TextureArg::AlphaReplicate.
constexpr std::uint32_t D = TextureArg::Diffuse, Cu = TextureArg::Current, T = TextureArg::Texture,
                        Tm = TextureArg::Temp, K = TextureArg::Constant, F = TextureArg::TFactor;

// Unless a case says otherwise, the alpha to look for is the diffuse's 0x80: a disabled alpha
// operation hands on CURRENT's alpha, and CURRENT starts as the diffuse.
INSTANTIATE_TEST_SUITE_P(
    Rules, CascadeTest,
    ::testing::Values(
        CascadeCase{"AllDisabledGivesDiffuse", [](DeviceTest&, Device&) {}, 0x80ffff02, 1},
        CascadeCase{"AlphaDisablePassesCurrentAlpha",
                    [](DeviceTest&, Device& d) {
                      // An enabled colour operation beside a disabled alpha operation: the stage
                      // runs, but alpha 0x80 goes through untouched instead of coming from
                      // TEXTURE.
                      Op(d, 0, TextureOp::SelectArg1, Cu, Cu, TextureOp::Disable, T, Cu);
                    },
                    0x80ffff02, 1},
        CascadeCase{"SelectDiffuse",
                    [](DeviceTest&, Device& d) {
                      Op(d, 0, TextureOp::SelectArg1, D, Cu, TextureOp::Disable, T, Cu);
                    },
                    0x80ffff02, 1},
        CascadeCase{"TempStartsAtZero",
                    [](DeviceTest&, Device& d) {
                      // No earlier stage writes TEMP, so both colour and alpha must read 0 here
                      // rather than the diffuse.
                      Op(d, 0, TextureOp::SelectArg1, Tm, Cu, TextureOp::SelectArg1, Tm, Cu);
                    },
                    0x00000000, 1},
        CascadeCase{"SubtractConstantClampsAtZero",
                    [](DeviceTest&, Device& d) {
                      Op(d, 0, TextureOp::SelectArg1, D, Cu, TextureOp::Disable, T, Cu);
                      // Per channel 0xff - 0x0f = 0xf0 twice, and 0x02 - 0x0f falls below zero and
                      // is held at 0. Alpha is not subtracted.
                      Op(d, 1, TextureOp::Subtract, Cu, K, TextureOp::Disable, T, Cu);
                      d.SetTextureStageState(1, TSS::Constant, 0x0f0f0f0f);
                    },
                    0x80f0f000, 1},
        CascadeCase{"SubtractConstantAlphaToo",
                    [](DeviceTest&, Device& d) {
                      Op(d, 0, TextureOp::SelectArg1, D, Cu, TextureOp::Disable, T, Cu);
                      // Alpha now takes part as well: 0x80 - 0x0f = 0x71.
                      Op(d, 1, TextureOp::Subtract, Cu, K, TextureOp::Subtract, Cu, K);
                      d.SetTextureStageState(1, TSS::Constant, 0x0f0f0f0f);
                    },
                    0x71f0f000, 1},
        CascadeCase{"BumpStagePassesCurrent",
                    [](DeviceTest& dt, Device& d) {
                      BumpThenRed(dt, d);
                      // Red times the diffuse (ff, ff, 02) leaves ff0000. Alpha 0x80 shows that
                      // the MODULATE2X set on the bump stage changed nothing.
                      Op(d, 1, TextureOp::Modulate, T, Cu, TextureOp::SelectArg1, Cu, Cu);
                    },
                    0x80ff0000, 1},
        CascadeCase{"AfterBumpCurrentIsDiffuse",
                    [](DeviceTest& dt, Device& d) {
                      BumpThenRed(dt, d);
                      // CURRENT squared keeps ff, ff and turns 02 into 2 * 2 / 255, which rounds
                      // to 0, so CURRENT after the bump stage is still the diffuse. Alpha comes
                      // from TEMP, which nobody has written, hence 0.
                      Op(d, 1, TextureOp::Modulate, Cu, Cu, TextureOp::SelectArg1, Tm, Cu);
                    },
                    0x00ffff00, 1},
        CascadeCase{"TempSurvivesLaterStages",
                    [](DeviceTest& dt, Device& d) {
                      Op(d, 0, TextureOp::SelectArg1, K, Cu, TextureOp::SelectArg1, K, Cu);
                      d.SetTextureStageState(0, TSS::Constant, 0x01234567);
                      // Sends the result of stage 0 to TEMP, so CURRENT does not receive the
                      // constant.
                      d.SetTextureStageState(0, TSS::ResultArg, Tm);
                      d.SetTexture(1, dt.MakeTexture(1, 1, {0xffff0000}));
                      Op(d, 1, TextureOp::SelectArg1, T, Cu, TextureOp::Disable, T, Cu);
                      // Stage 1 has put red into CURRENT in between; reading 0x01234567 here,
                      // alpha included, shows that this write left TEMP alone.
                      Op(d, 2, TextureOp::SelectArg1, Tm, Cu, TextureOp::SelectArg1, Tm, Cu);
                    },
                    0x01234567, 1},
        CascadeCase{"TempColourWithCurrentAlpha",
                    [](DeviceTest& dt, Device& d) {
                      Op(d, 0, TextureOp::SelectArg1, K, Cu, TextureOp::SelectArg1, K, Cu);
                      d.SetTextureStageState(0, TSS::Constant, 0x01234567);
                      d.SetTextureStageState(0, TSS::ResultArg, Tm);
                      d.SetTexture(1, dt.MakeTexture(1, 1, {0xffff0000}));
                      Op(d, 1, TextureOp::SelectArg1, T, Cu, TextureOp::Disable, T, Cu);
                      // Same chain as the case above, but the last alpha operation is DISABLE, so
                      // just the colour is taken from TEMP. The expected alpha of 0 with tolerance
                      // 1 rules out the diffuse's 0x80.
                      Op(d, 2, TextureOp::SelectArg1, Tm, Cu, TextureOp::Disable, Tm, Cu);
                    },
                    0x00234567, 1},
        // A stage that reads TEXTURE without a texture passes CURRENT on and ends the cascade.
        CascadeCase{"UnboundTextureStagePassesCurrent",
                    [](DeviceTest& dt, Device& d) {
                      d.SetTexture(0, dt.MakeTexture(1, 1, {0xff4080c0}));
                      // 4080c0 times the diffuse (ff, ff, 02) gives 40, 80 and 0xc0 * 2 / 255 =
                      // 1.5, which the tolerance covers. Alpha is the diffuse's 0x80.
                      Op(d, 0, TextureOp::Modulate, T, D, TextureOp::SelectArg1, D, Cu);
                      Op(d, 1, TextureOp::SelectArg1, T, Cu, TextureOp::SelectArg1, T, Cu);
                      // Would turn the pixel white if it ran, since TFACTOR keeps its default
                      // 0xffffffff. The expected colour of stage 0 therefore proves that the
                      // cascade stopped at stage 1.
                      Op(d, 2, TextureOp::SelectArg1, F, Cu, TextureOp::SelectArg1, F, Cu);
                    },
                    0x80408002, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Clamping between stages, argument modifiers and the per-stage constant,
// read without alpha. White diffuse unless the case says otherwise.

struct ModifierCase {
  const char* name;
  // Vertex colour of the quad; its alpha matters where a case replicates alpha into the colour.
  std::uint32_t diffuse;
  std::function<void(DeviceTest&, Device&)> setup;
  std::uint32_t expected;
  int tolerance;
};

// Uses the same table-driven shape as the cascade suite, but without disabling the stages first: a
// case that leaves stage 0 alone gets the default MODULATE and SELECTARG1.
class ModifierTest : public DeviceTest, public ::testing::WithParamInterface<ModifierCase> {};

TEST_P(ModifierTest, MatchesDirect3D) {
  const ModifierCase& c = GetParam();
  State(RenderState::Lighting, 0);
  ClearAll(0xFF000000);
  // Comes after the shared states, so a case may override them, and before the draw that uses
  // them.
  c.setup(*this, *device);
  ASSERT_EQ(DrawTexturedQuad(-1, -1, 1, 1, c.diffuse), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), c.expected, c.tolerance)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModifierTest,
    ::testing::Values(
        ModifierCase{"SumClampedBeforeNextStage", 0xffffffff,
                     [](DeviceTest&, Device& d) {
                       d.SetRenderState(RenderState::TextureFactor, 0x80808080);
                       // 1 + 1 is held at 1, and stage 1 then gives 1 - 0x80/0xff, about 0x7f.
                       // Carrying 2 into stage 1 would give 1.5 and end up white instead.
                       Op(d, 0, TextureOp::Add, D, D, TextureOp::SelectArg1, D, Cu);
                       Op(d, 1, TextureOp::Subtract, Cu, F, TextureOp::Disable, T, Cu);
                     },
                     0x808080, 1},
        ModifierCase{"NegativeClampedBeforeNextStage", 0xffffffff,
                     [](DeviceTest& dt, Device& d) {
                       d.SetTexture(0, dt.MakeTexture(1, 1, {0xff000000}));
                       d.SetRenderState(RenderState::TextureFactor, 0x80808080);
                       // 0 - 0x80/0xff is held at 0, so adding white in stage 1 gives ff. A
                       // negative value carried over would give about 0x7f.
                       Op(d, 0, TextureOp::Subtract, T, F, TextureOp::SelectArg1, D, Cu);
                       Op(d, 1, TextureOp::Add, Cu, D, TextureOp::Disable, T, Cu);
                     },
                     0xffffff, 1},
        // Stages that never read TEXTURE run without one (TFACTOR and TEMP); stage 0
        // keeps its default alpha, which reads the missing texture.
        ModifierCase{"StagesWithoutTexture", 0xffff0000,
                     [](DeviceTest&, Device& d) {
                       d.SetRenderState(RenderState::TextureFactor, 0xff00ff00);
                       d.SetTextureStageState(0, TSS::ColorOp, U(TextureOp::SelectArg1));
                       // Selecting the diffuse keeps the colour operation from reading TEXTURE; a
                       // colour stage that reads a missing texture ends the cascade, and stages 1
                       // and 2 would not run.
                       d.SetTextureStageState(0, TSS::ColorArg1, D);
                       Op(d, 1, TextureOp::SelectArg1, F, Cu, TextureOp::Disable, T, Cu);
                       // Green goes to TEMP while red stays in CURRENT, so the sum in stage 2 is
                       // ffff00 only when both registers are kept apart.
                       d.SetTextureStageState(1, TSS::ResultArg, Tm);
                       Op(d, 2, TextureOp::Add, Cu, Tm, TextureOp::Disable, T, Cu);
                     },
                     0xffff00, 0},
        ModifierCase{"AlphaReplicate", 0x80ff00ff,
                     [](DeviceTest&, Device& d) {
                       // Copies the diffuse alpha 0x80 into red, green and blue, ignoring the
                       // colour ff00ff.
                       Op(d, 0, TextureOp::SelectArg1, D | TextureArg::AlphaReplicate, Cu,
                          TextureOp::SelectArg1, D, Cu);
                     },
                     0x808080, 1},
        ModifierCase{"DotProduct3WritesAlpha", 0x408080c0,
                     [](DeviceTest&, Device& d) {
                       d.SetRenderState(RenderState::TextureFactor, 0xffffffff);
                       // With white as the second argument the result is 4 * 0.5 * (0.002 + 0.002
                       // + 0.253), about 0.51 or 0x83, which lies within the tolerance of 4. The
                       // alpha operation next to it asks for the diffuse alpha 0x40.
                       Op(d, 0, TextureOp::DotProduct3, D, F, TextureOp::SelectArg1, D, Cu);
                       // Makes alpha visible in the colour, as this suite does not compare alpha.
                       // A result near 0x80 means the dot product replaced the alpha operation;
                       // 0x40 would mean the alpha operation had won.
                       Op(d, 1, TextureOp::SelectArg1, Cu | TextureArg::AlphaReplicate, Cu,
                          TextureOp::Disable, T, Cu);
                     },
                     0x808080, 4},
        ModifierCase{"Constant", 0xffffffff,
                     [](DeviceTest&, Device& d) {
                       // The alpha 0x80 differs from the three colour bytes, so replicated alpha
                       // and plain colour cannot be confused in the cases that share this
                       // constant.
                       d.SetTextureStageState(0, TSS::Constant, 0x80a1b2c3);
                       Op(d, 0, TextureOp::SelectArg1, K, Cu, TextureOp::SelectArg1, D, Cu);
                     },
                     0xa1b2c3, 1},
        ModifierCase{"ConstantComplement", 0xffffffff,
                     [](DeviceTest&, Device& d) {
                       d.SetTextureStageState(0, TSS::Constant, 0x80a1b2c3);
                       // Each byte is subtracted from 0xff: a1 becomes 5e, b2 becomes 4d and c3
                       // becomes 3c.
                       Op(d, 0, TextureOp::SelectArg1, K | TextureArg::Complement, Cu,
                          TextureOp::SelectArg1, D, Cu);
                     },
                     0x5e4d3c, 1},
        ModifierCase{"ConstantAlphaReplicate", 0xffffffff,
                     [](DeviceTest&, Device& d) {
                       d.SetTextureStageState(0, TSS::Constant, 0x80a1b2c3);
                       Op(d, 0, TextureOp::SelectArg1, K | TextureArg::AlphaReplicate, Cu,
                          TextureOp::SelectArg1, D, Cu);
                     },
                     0x808080, 1},
        // Vertex diffuse and specular are clamped before the stages add them.
        ModifierCase{"VertexColoursClampedBeforeStages", 0xffffffff,
                     [](DeviceTest&, Device& d) {
                       d.SetRenderState(RenderState::TextureFactor, 0x00404040);
                       d.SetTextureStageState(0, TSS::Constant, 0xffffffff);
                       // The operands are the diffuse and the constant, both white. Their sum of 2
                       // is held at 1, and stage 1 scales it to 0x40; an unclamped sum would give
                       // 0x80.
                       Op(d, 0, TextureOp::Add, D, K, TextureOp::SelectArg1, D, Cu);
                       Op(d, 1, TextureOp::Modulate, Cu, F, TextureOp::Disable, T, Cu);
                     },
                     0x404040, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// The per-stage constant's alpha takes part in blending: red over a blue clear.
TEST_F(DeviceTest, ConstantAlphaDrivesBlending) {
  State(RenderState::Lighting, 0);
  ClearAll(0xff0000ff);
  State(RenderState::AlphaBlendEnable, 1);
  State(RenderState::SrcBlend, U(Blend::SrcAlpha));
  State(RenderState::DestBlend, U(Blend::InvSrcAlpha));
  Stage(0, TSS::Constant, 0x80a1b2c3);
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  // CURRENT at stage 0 is the red diffuse. Its own alpha is 0xff, which would leave solid red if
  // it drove the blend instead of the constant's 0x80.
  Stage(0, TSS::ColorArg1, TextureArg::Current);
  Stage(0, TSS::AlphaOp, U(TextureOp::SelectArg1));
  Stage(0, TSS::AlphaArg1, TextureArg::Constant);
  ASSERT_EQ(DrawColorQuad(-1, -1, 1, 1, 0xffff0000), Result::Ok);
  // Red 0x80/0xff over blue gives red 0x80 and blue 0xff - 0x80 = 0x7f.
  EXPECT_TRUE(NearColor(Probe(32, 32), 0x80007f, 1));
}

// ---------------------------------------------------------------------------
// TEXCOORDINDEX picks the coordinate set; the texture matrix follows the stage.

struct TexCoordCase {
  const char* name;
  // Coordinate set read by stage 1; stage 0 reads set 1 in all cases.
  std::uint32_t stage1Index;
  // Turns on a matrix for stage 1 that keeps u and sets v to 0.
  bool stage1Transform;
  std::uint32_t expected[4];  // TL, TR, BL, BR
};

class TexCoordIndexTest : public DeviceTest, public ::testing::WithParamInterface<TexCoordCase> {};

TEST_P(TexCoordIndexTest, MatchesDirect3D) {
  const TexCoordCase& c = GetParam();
  State(RenderState::Lighting, 0);
  ClearAll(0xff000000);
  // A: top {black, green}, bottom {blue, cyan}; B: top {black, blue}, bottom {red, magenta}.
  device->SetTexture(0, MakeTexture(2, 2, {0xff000000, 0xff00ff00, 0xff0000ff, 0xff00ffff}));
  // The two textures share no texel colour but black, so the sum at a probe tells which texel each
  // stage has read.
  device->SetTexture(1, MakeTexture(2, 2, {0xff000000, 0xff0000ff, 0xffff0000, 0xffff00ff}));
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  Stage(0, TSS::TexCoordIndex, 1);
  Stage(1, TSS::ColorOp, U(TextureOp::Add));
  Stage(1, TSS::ColorArg1, TextureArg::Texture);
  Stage(1, TSS::ColorArg2, TextureArg::Current);
  Stage(1, TSS::TexCoordIndex, c.stage1Index);
  if (c.stage1Transform) {
    D3DXMATRIX m{};
    // With the other entries 0, u passes through and v becomes 0, so stage 1 samples the top row
    // of B over the whole quad.
    m.m[0][0] = 1;
    // Texture1 belongs to stage 1, although that stage reads set 0 here. A matrix looked up by
    // coordinate set would not be found.
    device->SetTransform(TransformState::Texture1, m);
    // The flags default to 0, which leaves the matrix unused.
    Stage(1, TSS::TextureTransformFlags, TextureTransformFlags::Count2);
  }
  // Set 0: u left to right, v top to bottom; set 1: v flipped; set 2: u flipped.
  auto v = [](float x, float y, float u, float vv) -> std::vector<Word> {
    // Position plus three pairs makes nine words, the 36 bytes of XYZ|TEX3.
    return {x, y, 0.5f, u, vv, u, 1 - vv, 1 - u, vv};
  };
  std::vector<Word> words;
  // Top left, top right, bottom left, bottom right: the first triangle of the strip runs clockwise
  // and so survives the default CCW culling.
  for (auto part : {v(-1, 1, 0, 0), v(1, 1, 1, 0), v(-1, -1, 0, 1), v(1, -1, 1, 1)}) {
    words.insert(words.end(), part.begin(), part.end());
  }
  ASSERT_EQ(Draw(FVF::XYZ | FVF::Tex3, PrimitiveType::TriangleStrip, words, 2), Result::Ok);
  const Image image = Read();
  // Centres of the four quarters of the 64 x 64 target, at coordinates near 0.25 and 0.75, well
  // away from the texel borders. The order matches the expected array.
  const int probes[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(NearColor(Argb(image, probes[i][0], probes[i][1]), c.expected[i], 2))
        << c.name << " probe " << i;
  }
}

// Stage 0 sees A upside down: blue, cyan, black, green. In Base, stage 1 adds B upright: black,
// blue, red, magenta, so the bottom right is green + magenta = white. With the matrix, stage 1
// adds black, blue, black, blue. With set 2, B is mirrored to blue, black, magenta, red, and the
// bottom right becomes green + red = yellow.
INSTANTIATE_TEST_SUITE_P(
    Cases, TexCoordIndexTest,
    ::testing::Values(TexCoordCase{"Base", 0, false, {0x0000ff, 0x00ffff, 0xff0000, 0xffffff}},
                      TexCoordCase{"StageMatrixTransformsItsSet",
                                   0,
                                   true,
                                   {0x0000ff, 0x00ffff, 0x000000, 0x00ffff}},
                      TexCoordCase{"OtherSet", 2, false, {0x0000ff, 0x00ffff, 0xff00ff, 0xffff00}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Unbound textures and missing diffuse.

struct DiffuseCase {
  const char* name;
  // Also decides the vertex layout: without the diffuse flag the test writes no colour word.
  std::uint32_t fvf;
  std::uint32_t arg;
  std::uint32_t expected;
};

class DefaultDiffuseTest : public DeviceTest, public ::testing::WithParamInterface<DiffuseCase> {};

// The red clear differs from both the blue vertex colour and the white default, so a quad that was
// not drawn fails too.
TEST_P(DefaultDiffuseTest, MatchesDirect3D) {
  const DiffuseCase& c = GetParam();
  State(RenderState::Lighting, 0);
  ClearAll(0xffff0000);
  Stage(0, TSS::ColorOp, U(TextureOp::SelectArg1));
  Stage(0, TSS::ColorArg1, c.arg);
  Stage(0, TSS::AlphaOp, U(TextureOp::SelectArg1));
  Stage(0, TSS::AlphaArg1, c.arg);
  std::vector<Word> words;
  const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  for (const auto& p : xy) {
    words.insert(words.end(), {p[0], p[1], 0.5f});
    // The words must follow the FVF exactly, 16 bytes a vertex with the colour and 12 without it,
    // or later vertices would be read from the wrong place.
    if (c.fvf & FVF::Diffuse) words.push_back(C(0xff0000ff));
  }
  ASSERT_EQ(Draw(c.fvf, PrimitiveType::TriangleStrip, words, 2), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), c.expected, 0)) << c.name;
}

// CURRENT and DIFFUSE must agree at stage 0, and both fall back to opaque white when the vertices
// carry no colour.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultDiffuseTest,
    ::testing::Values(
        DiffuseCase{"WithColourCurrent", FVF::XYZ | FVF::Diffuse, TextureArg::Current, 0x0000ff},
        DiffuseCase{"WithColourDiffuse", FVF::XYZ | FVF::Diffuse, TextureArg::Diffuse, 0x0000ff},
        DiffuseCase{"NoColourCurrentIsWhite", FVF::XYZ, TextureArg::Current, 0xffffff},
        DiffuseCase{"NoColourDiffuseIsWhite", FVF::XYZ, TextureArg::Diffuse, 0xffffff}),
    [](const auto& p) { return std::string(p.param.name); });

// Default stage 0 (MODULATE texture by current) with no texture bound outputs the
// vertex colour and alpha exactly; SELECTARG1(TEXTURE) does the same. Blended
// SRCALPHA/INVSRCALPHA over red, diffuse 0x4000ff00 must give bf4000.
TEST_F(DeviceTest, UnboundTextureGivesVertexColourAndAlpha) {
  State(RenderState::Lighting, 0);
  for (TextureOp op : {TextureOp::Modulate, TextureOp::SelectArg1}) {
    ClearAll(0xffff0000);
    // The first pass of the loop leaves blending on, so it has to be switched off again for the
    // opaque half.
    State(RenderState::AlphaBlendEnable, 0);
    Stage(0, TSS::ColorOp, U(op));
    ASSERT_EQ(DrawColorQuad(-1, 0, 1, 1, 0xff123456), Result::Ok);  // top half, opaque
    State(RenderState::AlphaBlendEnable, 1);
    State(RenderState::SrcBlend, U(Blend::SrcAlpha));
    State(RenderState::DestBlend, U(Blend::InvSrcAlpha));
    // Alpha 0x40 is about 0.25, so green becomes 0x40 and the red below keeps 0xff - 0x40 = 0xbf.
    // An alpha of 1 in place of the vertex alpha would give plain green.
    ASSERT_EQ(DrawColorQuad(-1, -1, 1, 0, 0x4000ff00), Result::Ok);
    const Image image = Read();
    EXPECT_TRUE(NearColor(Argb(image, 32, 16), 0x123456, 0)) << U(op);
    EXPECT_TRUE(NearColor(Argb(image, 32, 48), 0xbf4000, 1)) << U(op);
  }
}

}  // namespace
}  // namespace vistrello::gfx::testing

namespace vistrello::gfx::testing {
namespace {

// Alpha test compares the fragment's 8-bit alpha (here the diffuse alpha 0x80
// through the default stage 0 with no texture) with ALPHAREF.
TEST_F(DeviceTest, AlphaTestComparesEightBitAlpha) {
  State(RenderState::Lighting, 0);
  State(RenderState::AlphaTestEnable, 1);
  // EQUAL passing and GREATER failing at 0x80 need the alpha to arrive as exactly 0x80; the
  // references 0x70 and 0x90 check both sides. NEVER and ALWAYS must ignore the reference.
  const struct {
    Cmp func;
    std::uint32_t ref;
    bool passes;
  } cases[] = {{Cmp::Equal, 0x80, true},    {Cmp::Equal, 0x70, false},
               {Cmp::Greater, 0x70, true},  {Cmp::Greater, 0x80, false},
               {Cmp::Greater, 0x90, false}, {Cmp::LessEqual, 0x80, true},
               {Cmp::Never, 0x00, false},   {Cmp::Always, 0xff, true}};
  for (const auto& c : cases) {
    ClearAll(0xff000000);
    State(RenderState::AlphaFunc, U(c.func));
    State(RenderState::AlphaRef, c.ref);
    ASSERT_EQ(DrawColorQuad(-1, -1, 1, 1, 0x80ffffff), Result::Ok);
    // A passing quad is pure white despite its alpha, because blending is off; a rejected one
    // leaves the black clear.
    EXPECT_EQ((Probe(32, 32) & 0xFFFFFF) == 0xFFFFFF, c.passes)
        << "func " << U(c.func) << " ref " << c.ref;
  }
}

}  // namespace
}  // namespace vistrello::gfx::testing

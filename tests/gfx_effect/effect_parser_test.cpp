/*
 * Runs effect source through ParseEffect and checks what comes back: a filled EffectDesc on
 * success, or an error string and no techniques on failure. One large sample, kEverything, covers
 * the accepted grammar, and its checks follow the order of the description: code blocks,
 * parameters, then techniques with their passes. Tables of short texts pin down error messages,
 * including line numbers that count from 1. TechniqueReplacesCoveredPixels is tested on
 * descriptions that ParseEffect has just produced. No device is created here, so the GLSL inside
 * the blocks is only carried along as text and is not compiled.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/effect/effect_format.h"

namespace vistrello::gfx {
namespace {

using namespace std::string_literals;

// One file with every construct of the format.
constexpr std::string_view kEverything = R"(// header comment
/* block
   comment */
code {
  vec4 Tint(vec4 c) { if (c.a > 0.5) { return c; } return vec4(0.0); } // } in a comment
  /* { unbalanced in a comment */
}
float amplitude = 0.5;
float2 frequency = {1, -2.5e1};
float3 color;
float4 BlendColor = { .25, 0.5f, 1, -.5 };
float weights[4] = {1, 2};
matrix WorldViewProj;
float4x4 ViewProj = {1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1};
texture Background {
  AddressU = Clamp; AddressV = Mirror;
  MinFilter = Point; MagFilter = Linear; MipFilter = Linear;
}
texture Mask;
texture Pattern { Address = Border; Filter = Point; }
;
technique Main {
  pass P0 {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    BlendOp = Max;
    ZEnable = false;
    ZWriteEnable = FALSE;
    ZFunc = LessEqual;
    CullMode = None;
    Lighting = false;
    fragment {
      void main() { fragColor = Tint(texture(Background, vs_tex0.xy)); }
    }
  }
  pass {
    vertex { void main() { gl_Position = vec4(0); } }
    fragment { void main() { fragColor = vec4(1); } }
  }
}
technique Other { pass { fragment { void main() {} } } }
)";

TEST(EffectParser, ReadsEveryConstruct) {
  const EffectParseResult r = ParseEffect(kEverything);
  ASSERT_TRUE(r.ok()) << r.error;
  const EffectDesc& d = r.effect;

  ASSERT_EQ(d.code.size(), 1u);
  EXPECT_EQ(d.code[0].line, 4);
  EXPECT_NE(d.code[0].text.find("vec4 Tint"), std::string::npos);
  // This text comes after a closing brace in a line comment. If braces in comments were counted,
  // that one would end the block early and this search would fail. The open brace in the block
  // comment would do the opposite and swallow the declarations that follow.
  EXPECT_NE(d.code[0].text.find("unbalanced in a comment */"), std::string::npos);

  // The count is the number of floats a parameter holds, not the number of initial values given:
  // weights has two initialisers but a count of 4. A texture holds none.
  struct Expected {
    std::string name;
    EffectParamType type;
    std::size_t count;
    std::vector<float> values;
  };
  std::vector<float> identity(16, 0.0f);
  // Steps of 5 hit the diagonal of a 4x4 matrix stored in 16 floats: indices 0, 5, 10 and 15.
  for (int i = 0; i < 4; ++i) identity[i * 5] = 1.0f;
  // The entries stand in declaration order, since the loop below pairs them by index. Missing
  // initial values become 0, so weights gives 1, 2, 0, 0, and a matrix without an initialiser is
  // all zeros, not the identity. The numbers are exactly representable as floats, which is why the
  // vectors can be compared with plain equality.
  const std::vector<Expected> expected = {
      {"amplitude", EffectParamType::Float, 1, {0.5f}},
      {"frequency", EffectParamType::Float2, 2, {1.0f, -25.0f}},
      {"color", EffectParamType::Float3, 3, {0, 0, 0}},
      {"BlendColor", EffectParamType::Float4, 4, {0.25f, 0.5f, 1.0f, -0.5f}},
      {"weights", EffectParamType::FloatArray, 4, {1, 2, 0, 0}},
      {"WorldViewProj", EffectParamType::Matrix, 16, std::vector<float>(16, 0.0f)},
      {"ViewProj", EffectParamType::Matrix, 16, identity},
      {"Background", EffectParamType::Texture, 0, {}},
      {"Mask", EffectParamType::Texture, 0, {}},
      {"Pattern", EffectParamType::Texture, 0, {}},
  };
  // The lone semicolon after Pattern in the sample must not add an entry.
  ASSERT_EQ(d.parameters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(d.parameters[i].name, expected[i].name);
    EXPECT_EQ(d.parameters[i].type, expected[i].type);
    EXPECT_EQ(d.parameters[i].count, expected[i].count);
    EXPECT_EQ(d.parameters[i].values, expected[i].values);
  }
  // The fields are AddressU, AddressV, then the min, mag and mip filters, as Direct3D 9 numbers:
  // Clamp 3, Mirror 2, Point 1, Linear 2, Linear 2.
  EXPECT_EQ(d.parameters[7].sampler, (EffectSamplerDesc{3, 2, 1, 2, 2}));
  EXPECT_EQ(d.parameters[8].sampler, EffectSamplerDesc{});  // Wrap, Linear, no mips
  // The short form Address sets both directions (Border is 4), while Filter sets only min and mag
  // to Point. The mip filter stays at 0.
  EXPECT_EQ(d.parameters[9].sampler, (EffectSamplerDesc{4, 4, 1, 1, 0}));

  ASSERT_EQ(d.techniques.size(), 2u);
  const EffectTechniqueDesc& main = d.techniques[0];
  EXPECT_EQ(main.name, "Main");
  ASSERT_EQ(main.passes.size(), 2u);
  EXPECT_EQ(main.passes[0].name, "P0");
  // States keep the order of the text and hold Direct3D 9 values, so equal numbers can mean
  // different things: 5 is SrcAlpha for SrcBlend but Max for BlendOp. Booleans become 1 or 0, and
  // the capital FALSE of ZWriteEnable counts as well.
  const std::vector<EffectStateValue> states = {{EffectState::AlphaBlendEnable, 1},
                                                {EffectState::SrcBlend, 5},
                                                {EffectState::DestBlend, 6},
                                                {EffectState::BlendOp, 5},
                                                {EffectState::ZEnable, 0},
                                                {EffectState::ZWriteEnable, 0},
                                                {EffectState::ZFunc, 4},
                                                {EffectState::CullMode, 1},
                                                {EffectState::Lighting, 0}};
  EXPECT_EQ(main.passes[0].states, states);
  // A pass without a vertex block is valid, and the flag is how users of the description can tell.
  EXPECT_FALSE(main.passes[0].hasVertex);
  EXPECT_NE(main.passes[0].fragment.text.find("fragColor = Tint"), std::string::npos);
  EXPECT_EQ(main.passes[0].fragment.line, 33);
  // A pass may leave out its name and set no states. The empty name is kept as it is, with no name
  // made up from the index.
  EXPECT_TRUE(main.passes[1].name.empty());
  EXPECT_TRUE(main.passes[1].hasVertex);
  EXPECT_TRUE(main.passes[1].states.empty());
  EXPECT_EQ(main.passes[1].vertex.line, 38);
  EXPECT_EQ(d.techniques[1].name, "Other");
}

// Only a first pass that sets blending and depth testing off itself, on the
// caller's geometry, without culling and without a discard anywhere, surely
// replaces what it covers.
TEST(EffectParser, TechniqueReplacingCoveredPixels) {
  // These two strings are the smallest pass that qualifies. The cases below change one thing at a
  // time, so a wrong answer points at a single condition.
  const std::string opaque = "AlphaBlendEnable = false; ZEnable = false;";
  const std::string fragment = "fragment { void main() { fragColor = vec4(1.0); } }";
  struct Case {
    const char* what;
    std::string text;
    const char* technique;
    bool replaces;
  };
  // Blending and depth testing must be switched off explicitly, as a state left out depends on the
  // caller. Culling differs: leaving CullMode out is accepted, and only CW or CCW disqualifies. A
  // vertex stage passes when it just applies u_worldViewProj to a_position, even with line breaks
  // around it, but not when gl_Position is changed afterwards. A discard in shared code counts
  // although no pass calls it, and an unknown technique name gives false instead of falling back
  // to the first technique.
  const Case cases[] = {
      {"opaque pass", "technique T { pass { " + opaque + fragment + " } }", "T", true},
      {"later passes may blend",
       "technique T { pass { " + opaque + fragment + " } pass { AlphaBlendEnable = true; " +
           fragment + " } }",
       "T", true},
      {"unknown technique", "technique T { pass { " + opaque + fragment + " } }", "U", false},
      {"blending",
       "technique T { pass { AlphaBlendEnable = true; ZEnable = false;" + fragment + " } }", "T",
       false},
      {"blending left as it is", "technique T { pass { ZEnable = false;" + fragment + " } }", "T",
       false},
      {"depth test left as it is",
       "technique T { pass { AlphaBlendEnable = false;" + fragment + " } }", "T", false},
      {"culling off", "technique T { pass { " + opaque + " CullMode = None;" + fragment + " } }",
       "T", true},
      {"culling clockwise faces",
       "technique T { pass { " + opaque + " CullMode = CW;" + fragment + " } }", "T", false},
      {"culling counter-clockwise faces",
       "technique T { pass { " + opaque + " CullMode = CCW;" + fragment + " } }", "T", false},
      {"own vertex stage",
       "technique T { pass { " + opaque + "vertex { void main() { gl_Position = a_position; } }" +
           fragment + " } }",
       "T", false},
      {"own vertex stage with the device's transform",
       "technique T { pass { " + opaque +
           "vertex { uniform mat4 u_worldViewProj; void main() {\n  gl_Position = a_position *"
           " u_worldViewProj;\n vs_tex0 = a_texcoord0; } }" +
           fragment + " } }",
       "T", true},
      {"the device's transform, then moved",
       "technique T { pass { " + opaque +
           "vertex { void main() { gl_Position = a_position * u_worldViewProj; gl_Position.x += "
           "0.5; } }" +
           fragment + " } }",
       "T", false},
      {"discard in the pass",
       "technique T { pass { " + opaque +
           "fragment { void main() { if (vs_tex0.x > 0.5) discard; fragColor = vec4(1.0); } } } }",
       "T", false},
      {"discard in shared code",
       "code { void Cut() { discard; } } technique T { pass { " + opaque + fragment + " } }", "T",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EffectParseResult r = ParseEffect(c.text);
    // Parsing has to succeed first, or a false below could come from an empty description instead
    // of the condition under test.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(TechniqueReplacesCoveredPixels(r.effect, c.technique), c.replaces);
  }
}

TEST(EffectParser, CompiledD3D9EffectIsRecognised) {
  const std::vector<std::uint8_t> fx = {0x01, 0x09, 0xFF, 0xFE, 0x00, 0x10};
  EXPECT_TRUE(IsCompiledD3D9Effect(fx));
  EXPECT_EQ(ParseEffect(std::span<const std::uint8_t>(fx)).error, kCompiledD3D9EffectError);
  const std::vector<std::uint8_t> shorter = {0x01, 0x09, 0xFF};
  EXPECT_FALSE(IsCompiledD3D9Effect(shorter));
}

TEST(EffectParser, RejectsOversizedInput) {
  // One byte over the limit is enough. Spaces are harmless to the grammar, so the size alone must
  // cause this error.
  const std::string big(kEffectMaxBytes + 1, ' ');
  EXPECT_NE(ParseEffect(big).error.find("effect too large"), std::string::npos);
}

struct BadCase {
  const char* text;
  const char* error;
};

// A minimal valid technique, with an empty main. It ends in a newline, so text appended after it
// starts on a new line.
constexpr char kPass[] = "technique T { pass { fragment { void main() {} } } }\n";

std::string WithTechnique(const char* head) { return std::string(head) + kPass; }

// The first error wins: most of these texts also lack a technique, yet that is reported only when
// nothing else is wrong. An unterminated comment or code block is reported at the line where it
// opens, and a pass without a fragment program at the line of the pass, not of its closing brace.
TEST(EffectParser, MalformedInputsGiveLineNumberedErrors) {
  // The pairs hold std::string because one text contains a NUL byte. Its s suffix keeps the bytes
  // after the NUL, where a plain C string would end early and give a different error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "effect line 1: the effect declares no technique"},
      {"// nothing\n\n", "effect line 3: the effect declares no technique"},
      {"/* open\n\n", "effect line 1: unterminated comment"},
      {"\n  @", "effect line 2: unexpected character '@'"},
      {"\x01", "effect line 1: unexpected character byte 0x01"},
      {"double x;", "effect line 1: unknown declaration 'double'"},
      {"42;", "effect line 1: expected a declaration, found number 42"},
      {"float ;", "effect line 1: expected a parameter name, found ';'"},
      {"float x",
       "effect line 1: expected ';' after the parameter declaration, found the end of "
       "the file"},
      {"float x = ;", "effect line 1: expected a number as the initial value, found ';'"},
      {"float x = 1e99;", "effect line 1: number out of range: 1e99"},
      {"float x = 1.2.3;", "effect line 1: bad number 1.2.3"},
      {"float2 x = 1;", "effect line 1: 'x' needs 2 values, got 1"},
      {"float2 x = {1, 2, 3};", "effect line 1: too many values for 'x' (it holds 2)"},
      {"float3 x = {1, 2;", "effect line 1: expected '}' after the initial values, found ';'"},
      {"float a[0];", "effect line 1: array length must be a whole number from 1 to 1024"},
      {"float a[1.5];", "effect line 1: array length must be a whole number from 1 to 1024"},
      {"float a[5000];", "effect line 1: array length must be a whole number from 1 to 1024"},
      {"float a[2;", "effect line 1: expected ']' after the array length, found ';'"},
      {"float2 a[2];", "effect line 1: only float parameters can be arrays"},
      {"float a[2] = {1,2,3};", "effect line 1: too many values for 'a' (it holds 2)"},
      {"float x;\nfloat2 x;", "effect line 2: parameter 'x' declared twice (first on line 1)"},
      {"texture x;\nfloat x;", "effect line 2: parameter 'x' declared twice (first on line 1)"},
      {"float gl_Foo;", "effect line 1: reserved name 'gl_Foo'"},
      {"float a__b;", "effect line 1: reserved name 'a__b'"},
      {"float vs_tex0;", "effect line 1: reserved name 'vs_tex0'"},
      {"texture u_world;", "effect line 1: reserved name 'u_world'"},
      {"float a_diffuse;", "effect line 1: reserved name 'a_diffuse'"},
      {"float gfx_light;", "effect line 1: reserved name 'gfx_light'"},
      {std::string("float ") + std::string(129, 'a') + ";", "effect line 1: name too long"},
      {"texture t { AdressU = Clamp; }", "effect line 1: unknown sampler state 'AdressU'"},
      {"texture t {\n AddressU = Clam; }",
       "effect line 2: bad value 'Clam' for sampler state 'AddressU'"},
      {"texture t { MinFilter = None; }",
       "effect line 1: bad value 'None' for sampler state 'MinFilter'"},
      {"texture t { AddressU Clamp; }",
       "effect line 1: expected '=' after 'AddressU', found "
       "'Clamp'"},
      {"texture t { AddressU = Clamp }",
       "effect line 1: expected ';' after the sampler state, "
       "found '}'"},
      {"texture t {", "effect line 1: unexpected end of file in texture 't'"},
      {"texture t",
       "effect line 1: expected ';' after the texture declaration, found the end of "
       "the file"},
      {"texture a; texture b; texture c; texture d; texture e; texture f; texture g; texture h;\n"
       "texture i;",
       "effect line 2: too many textures (at most 8)"},
      {"code", "effect line 1: expected '{' to open the code block, found the end of the file"},
      {"code {\n{\n", "effect line 1: unterminated code block"},
      {"code { /* } */\n", "effect line 1: unterminated code block"},
      {"code { a\0b }"s, "effect line 1: NUL byte in the code block"},
      {"code {" + std::string(70, '{'), "effect line 1: braces nested too deeply"},
      {"technique", "effect line 1: expected a technique name, found the end of the file"},
      {"technique T",
       "effect line 1: expected '{' after the technique name, found the end of "
       "the file"},
      {"technique T {}", "effect line 1: technique 'T' has no pass"},
      {"technique T { float x; }",
       "effect line 1: expected 'pass' or '}' in technique 'T', found 'float'"},
      {"technique T {\n pass {\n } }",
       "effect line 2: pass 0 of technique 'T' has no fragment "
       "program"},
      {"technique T { pass {", "effect line 1: unexpected end of file in technique 'T'"},
      {"technique T { pass { fragment ; } }",
       "effect line 1: expected '{' to open the fragment block, found ';'"},
      {"technique T { pass {\n fragment {}\n fragment {} } }",
       "effect line 3: the pass has two fragment programs"},
      {"technique T { pass {\n vertex {}\n vertex {} fragment {} } }",
       "effect line 3: the pass has two vertex programs"},
      {"technique T { pass {\n\n\n\n\n\n\n\n\n\n\n SrcBlnd = One; fragment {} } }",
       "effect line 12: unknown render state 'SrcBlnd'"},
      {"technique T { pass { SrcBlend = Won; fragment {} } }",
       "effect line 1: bad value 'Won' for render state 'SrcBlend'"},
      {"technique T { pass { ZEnable = 0; fragment {} } }",
       "effect line 1: expected a value for 'ZEnable', found number 0"},
      {"technique T { pass { ZEnable = false fragment {} } }",
       "effect line 1: expected ';' after the render state, found 'fragment'"},
      {"technique T { pass {\n ZEnable = false;\n ZEnable = true; fragment {} } }",
       "effect line 3: render state 'ZEnable' set twice"},
      {"technique T { pass { 5 } }",
       "effect line 1: expected a render state, 'vertex' or 'fragment', found number 5"},
      {WithTechnique("") + "technique T { pass { fragment {} } }",
       "effect line 2: technique 'T' declared twice (first on line 1)"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const EffectParseResult r = ParseEffect(text);
    EXPECT_EQ(r.error, error);
    // A failure leaves no partial result. The last case shows it best: its first T parsed
    // completely before the second one failed.
    EXPECT_TRUE(r.effect.techniques.empty());
  }
}

// Each loop runs to and including the limit, so it writes exactly one item too many. The passes
// share one line, while parameters and techniques take a line each, so the reported line is the
// number of the first surplus item: 257 means a limit of 256, and 65 a limit of 64. Changing a
// constant means changing these messages too.
TEST(EffectParser, CountLimitsAreErrors) {
  std::string passes = "technique T {";
  for (std::size_t i = 0; i <= kEffectMaxPasses; ++i) passes += " pass { fragment {} }";
  passes += "}";
  EXPECT_EQ(ParseEffect(passes).error, "effect line 1: too many passes in technique 'T'");

  std::string params;
  for (std::size_t i = 0; i <= kEffectMaxParameters; ++i) {
    params += "float p" + std::to_string(i) + ";\n";
  }
  EXPECT_EQ(ParseEffect(params + kPass).error, "effect line 257: too many parameters");

  std::string techniques;
  for (std::size_t i = 0; i <= kEffectMaxTechniques; ++i) {
    techniques += "technique T" + std::to_string(i) + " { pass { fragment {} } }\n";
  }
  EXPECT_EQ(ParseEffect(techniques).error, "effect line 65: too many techniques");
}

// Lower-case state names and values in mixed case must give the same enumerators and numbers as
// the usual spelling: one becomes 2 and ccw becomes 3.
TEST(EffectParser, StateNamesAndValuesIgnoreCase) {
  const EffectParseResult r = ParseEffect(
      "technique T { pass { alphablendenable = TRUE; destblend = one; "
      "cullmode = ccw; fragment {} } }");
  ASSERT_TRUE(r.ok()) << r.error;
  const std::vector<EffectStateValue> states = {
      {EffectState::AlphaBlendEnable, 1}, {EffectState::DestBlend, 2}, {EffectState::CullMode, 3}};
  EXPECT_EQ(r.effect.techniques[0].passes[0].states, states);
}

}  // namespace
}  // namespace vistrello::gfx

// The effect file format: shared GLSL code, typed parameters, named techniques
// with ordered passes (render states plus GLSL programs). This header is the
// parsed form; the parser is plain C++ without any graphics dependency, so it
// can be fuzzed and tested on its own. docs/effect-format.md describes the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrello::gfx {

// Upper bounds on what one effect file may declare; anything larger is an
// error, so hostile input cannot make the parser allocate without bound.
inline constexpr std::size_t kEffectMaxBytes = 1 << 20;
inline constexpr std::size_t kEffectMaxParameters = 256;
inline constexpr std::size_t kEffectMaxTechniques = 64;
inline constexpr std::size_t kEffectMaxPasses = 16;
inline constexpr std::size_t kEffectMaxArrayLength = 1024;
inline constexpr std::size_t kEffectMaxTextures = 8;  // texture units an effect may bind
inline constexpr std::size_t kEffectMaxStatesPerPass = 32;
inline constexpr std::size_t kEffectMaxCodeBlocks = 64;
inline constexpr std::size_t kEffectMaxNesting = 64;  // brace depth inside a GLSL block

// The message a caller can recognise to substitute a built-in effect.
inline constexpr std::string_view kCompiledD3D9EffectError =
    "compiled D3D9 effect: not supported here";

// True when the bytes begin like a compiled Direct3D 9 effect (fx_2_0 tag).
bool IsCompiledD3D9Effect(std::span<const std::uint8_t> bytes);

enum class EffectParamType {
  Float,       // float
  Float2,      // float2
  Float3,      // float3
  Float4,      // float4
  FloatArray,  // float[N]
  Matrix,      // matrix (4x4, row vectors as D3DX keeps it)
  Texture,     // texture with its sampler states
};

// Sampler states carried by a texture parameter. Values are the D3D9 numbers
// (D3DTADDRESS_*, D3DTEXF_*) so they map one to one onto the device's enums.
struct EffectSamplerDesc {
  std::uint32_t addressU = 1;   // Wrap
  std::uint32_t addressV = 1;   // Wrap
  std::uint32_t minFilter = 2;  // Linear
  std::uint32_t magFilter = 2;  // Linear
  std::uint32_t mipFilter = 0;  // None
  friend bool operator==(const EffectSamplerDesc&, const EffectSamplerDesc&) = default;
};

struct EffectParamDesc {
  std::string name;
  EffectParamType type = EffectParamType::Float;
  std::size_t count = 1;      // number of floats (16 for a matrix, 0 for a texture)
  std::vector<float> values;  // initial values, `count` long (zeros when not given)
  EffectSamplerDesc sampler;  // textures only
  int line = 0;
};

// Render states a pass may set. The values are D3D9 numbers (TRUE/FALSE,
// D3DBLEND_*, D3DBLENDOP_*, D3DCMP_*, D3DCULL_*).
enum class EffectState {
  AlphaBlendEnable,
  SrcBlend,
  DestBlend,
  BlendOp,
  ZEnable,
  ZWriteEnable,
  ZFunc,
  CullMode,
  Lighting,
};

struct EffectStateValue {
  EffectState state = EffectState::AlphaBlendEnable;
  std::uint32_t value = 0;
  friend bool operator==(const EffectStateValue&, const EffectStateValue&) = default;
};

// A GLSL body with the line it starts on in the effect file, so that compiler
// messages can point back into the file.
struct EffectCode {
  std::string text;
  int line = 0;
};

struct EffectPassDesc {
  std::string name;  // may be empty
  std::vector<EffectStateValue> states;
  bool hasVertex = false;  // false: the device's fixed-function vertex stage
  EffectCode vertex;
  EffectCode fragment;
  int line = 0;
};

struct EffectTechniqueDesc {
  std::string name;
  std::vector<EffectPassDesc> passes;
  int line = 0;
};

struct EffectDesc {
  std::vector<EffectCode> code;  // shared blocks, in file order
  std::vector<EffectParamDesc> parameters;
  std::vector<EffectTechniqueDesc> techniques;
};

struct EffectParseResult {
  EffectDesc effect;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Parses effect text. Errors read "effect line N: ..."; bytes of a compiled
// D3D9 effect give exactly kCompiledD3D9EffectError.
EffectParseResult ParseEffect(std::span<const std::uint8_t> bytes);
EffectParseResult ParseEffect(std::string_view text);

// True when the first pass of `technique` replaces every pixel its geometry
// covers, whatever the target held: the pass itself turns blending and depth
// testing off, draws where the caller's geometry is (the fixed-function vertex
// stage, or a vertex program whose one write of the position is the device's
// own transform), does not turn culling on and no code of it can discard.
// Whatever was drawn under such a draw is never seen. False for an unknown
// technique.
bool TechniqueReplacesCoveredPixels(const EffectDesc& desc, std::string_view technique);

// Names for messages and documentation.
std::string_view EffectStateName(EffectState state);

}  // namespace vistrello::gfx

// The graphics device: a Direct3D 9-shaped state machine on OpenGL 3.3 core.
//
// Every enum below carries the numeric value of its Direct3D 9 counterpart, so a
// value read from a document or written in a Direct3D text maps straight across
// (gfx::Blend::InvSrcAlpha == D3DBLEND_INVSRCALPHA == 6). The device starts from the
// Direct3D 9 default states and keeps every state until it is set again.
//
// Conventions the device takes care of (callers never compensate for them):
//  * Pixel centres sit on integer coordinates, as in Direct3D 9. A pre-transformed
//    (XYZRHW) quad from (-0.5,-0.5) to (w-0.5,h-0.5) covers exactly a w x h target,
//    texel for texel; one from (0,0) to (w,h) covers columns 0..w-1.
//  * Clip-space depth runs from 0 (near) to 1 (far); the post-projection z < 0 and
//    z > 1 are clipped.
//  * Row 0 of every texture, render target and read-back image is the TOP row, and
//    texture coordinate v = 0 samples it, also for textures that were rendered into.
//  * Front faces are the ones that appear clockwise on the target; CULLMODE CCW (the
//    default) removes the counter-clockwise ones.
//
// Scope of the emulation: texture stages 0..7 with every Direct3D 9 colour
// operation, TEMP/CONSTANT/RESULTARG and the argument modifiers; one light
// (light 0, directional or point) with material, ambient and specular; texture
// coordinate index and texture transforms; stream 0 only; one render target;
// alpha test and blending. Fog, stencil and clip planes are not emulated.
// A stage whose colour reads TEXTURE with no texture bound passes CURRENT on and
// ends the cascade (the Direct3D 9 result); if only its alpha reads the missing
// texture, the alpha passes CURRENT's alpha. FVF elements that do not fit in the
// stream's stride read as absent (XYZ|TEX3 at stride 28 carries two pairs).
//
// Threading: a device and its objects are used from one thread. Several devices may
// exist; every call through a device or one of its objects makes that device's
// context current first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dtypes.h"

struct SDL_Window;

namespace vistrello::gfx {

// ---------------------------------------------------------------------------
// Result codes (HRESULT values of the Direct3D 9 errors they stand for).

enum class Result : std::uint32_t {
  Ok = 0,
  DeviceLost = 0x88760868u,      // D3DERR_DEVICELOST
  DeviceNotReset = 0x88760869u,  // D3DERR_DEVICENOTRESET
  InvalidCall = 0x8876086Cu,     // D3DERR_INVALIDCALL
  OutOfMemory = 0x8007000Eu,     // E_OUTOFMEMORY
  OutOfVideoMemory = 0x8876017Cu,
  NotAvailable = 0x8876086Au,
};

constexpr bool Succeeded(Result r) { return (static_cast<std::uint32_t>(r) & 0x80000000u) == 0; }
constexpr bool Failed(Result r) { return !Succeeded(r); }
const char* ResultName(Result r);

// ---------------------------------------------------------------------------
// States.

enum class RenderState : std::uint32_t {
  ZEnable = 7,                     // ZB value (0/1); default 1 with an automatic depth buffer
  FillMode = 8,                    // FillMode::Solid
  ShadeMode = 9,                   // ShadeMode::Gouraud
  ZWriteEnable = 14,               // TRUE
  AlphaTestEnable = 15,            // FALSE
  LastPixel = 16,                  // TRUE
  SrcBlend = 19,                   // Blend::One
  DestBlend = 20,                  // Blend::Zero
  CullMode = 22,                   // Cull::CCW
  ZFunc = 23,                      // Cmp::LessEqual
  AlphaRef = 24,                   // 0
  AlphaFunc = 25,                  // Cmp::Always
  DitherEnable = 26,               // FALSE
  AlphaBlendEnable = 27,           // FALSE
  FogEnable = 28,                  // FALSE
  SpecularEnable = 29,             // FALSE
  FogColor = 34,                   // 0
  FogTableMode = 35,               // 0 (none)
  FogStart = 36,                   // 0.0f (float bits)
  FogEnd = 37,                     // 1.0f (float bits)
  FogDensity = 38,                 // 1.0f (float bits)
  RangeFogEnable = 48,             // FALSE
  StencilEnable = 52,              // FALSE
  TextureFactor = 60,              // 0xFFFFFFFF
  Clipping = 136,                  // TRUE
  Lighting = 137,                  // TRUE
  Ambient = 139,                   // 0
  FogVertexMode = 140,             // 0 (none)
  ColorVertex = 141,               // TRUE
  LocalViewer = 142,               // TRUE
  NormalizeNormals = 143,          // FALSE
  DiffuseMaterialSource = 145,     // MaterialSource::Color1
  SpecularMaterialSource = 146,    // MaterialSource::Color2
  AmbientMaterialSource = 147,     // MaterialSource::Material
  EmissiveMaterialSource = 148,    // MaterialSource::Material
  ColorWriteEnable = 168,          // 0x0F (R=1, G=2, B=4, A=8)
  BlendFactor = 193,               // 0xFFFFFFFF, for Blend::BlendFactor
  BlendOp = 171,                   // BlendOp::Add
  ScissorTestEnable = 174,         // FALSE
  SlopeScaleDepthBias = 175,       // 0.0f (float bits)
  DepthBias = 195,                 // 0.0f (float bits), in [0,1] depth units
  SeparateAlphaBlendEnable = 206,  // FALSE
  SrcBlendAlpha = 207,             // Blend::One
  DestBlendAlpha = 208,            // Blend::Zero
  BlendOpAlpha = 209,              // BlendOp::Add
};
constexpr std::uint32_t kRenderStateCount = 256;  // every value above is below this

enum class TextureStageState : std::uint32_t {
  ColorOp = 1,          // stage 0 TextureOp::Modulate, others Disable
  ColorArg1 = 2,        // TextureArg::Texture
  ColorArg2 = 3,        // TextureArg::Current
  AlphaOp = 4,          // stage 0 TextureOp::SelectArg1, others Disable
  AlphaArg1 = 5,        // TextureArg::Texture
  AlphaArg2 = 6,        // TextureArg::Current
  BumpEnvMat00 = 7,     // float bits, 0
  BumpEnvMat01 = 8,     // float bits, 0
  BumpEnvMat10 = 9,     // float bits, 0
  BumpEnvMat11 = 10,    // float bits, 0
  TexCoordIndex = 11,   // the stage number; may be or-ed with a TexCoordIndex::* generation mode
  BumpEnvLScale = 22,   // float bits, 0
  BumpEnvLOffset = 23,  // float bits, 0
  TextureTransformFlags = 24,  // TextureTransformFlags::Disable
  ColorArg0 = 26,              // TextureArg::Current
  AlphaArg0 = 27,              // TextureArg::Current
  ResultArg = 28,              // TextureArg::Current
  Constant = 32,               // 0xFFFFFFFF
};
constexpr std::uint32_t kTextureStageStateCount = 33;
constexpr std::uint32_t kMaxTextureStages = 8;  // stages that keep state; 0 and 1 are emulated
constexpr std::uint32_t kFixedFunctionStages = 2;

enum class SamplerState : std::uint32_t {
  AddressU = 1,        // TextureAddress::Wrap
  AddressV = 2,        // TextureAddress::Wrap
  AddressW = 3,        // TextureAddress::Wrap
  BorderColor = 4,     // 0 (ARGB)
  MagFilter = 5,       // TextureFilter::Point
  MinFilter = 6,       // TextureFilter::Point
  MipFilter = 7,       // TextureFilter::None
  MipMapLodBias = 8,   // float bits, 0
  MaxMipLevel = 9,     // 0
  MaxAnisotropy = 10,  // 1
};
constexpr std::uint32_t kSamplerStateCount = 14;
constexpr std::uint32_t kMaxSamplers = 16;

enum class TransformState : std::uint32_t {
  View = 2,
  Projection = 3,
  Texture0 = 16,
  Texture1 = 17,
  Texture2 = 18,
  Texture3 = 19,
  Texture4 = 20,
  Texture5 = 21,
  Texture6 = 22,
  Texture7 = 23,
  World = 256,
};

enum class Blend : std::uint32_t {
  Zero = 1,
  One = 2,
  SrcColor = 3,
  InvSrcColor = 4,
  SrcAlpha = 5,
  InvSrcAlpha = 6,
  DestAlpha = 7,
  InvDestAlpha = 8,
  DestColor = 9,
  InvDestColor = 10,
  SrcAlphaSat = 11,
  BothSrcAlpha = 12,     // source SrcAlpha, destination InvSrcAlpha
  BothInvSrcAlpha = 13,  // source InvSrcAlpha, destination SrcAlpha
  BlendFactor = 14,
  InvBlendFactor = 15,
};

enum class BlendOp : std::uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };

enum class Cmp : std::uint32_t {
  Never = 1,
  Less = 2,
  Equal = 3,
  LessEqual = 4,
  Greater = 5,
  NotEqual = 6,
  GreaterEqual = 7,
  Always = 8,
};

enum class Cull : std::uint32_t { None = 1, CW = 2, CCW = 3 };
enum class FillMode : std::uint32_t { Point = 1, Wireframe = 2, Solid = 3 };
enum class ShadeMode : std::uint32_t { Flat = 1, Gouraud = 2, Phong = 3 };
enum class MaterialSource : std::uint32_t { Material = 0, Color1 = 1, Color2 = 2 };

enum class TextureOp : std::uint32_t {
  Disable = 1,
  SelectArg1 = 2,
  SelectArg2 = 3,
  Modulate = 4,
  Modulate2x = 5,
  Modulate4x = 6,
  Add = 7,
  AddSigned = 8,
  AddSigned2x = 9,
  Subtract = 10,
  AddSmooth = 11,
  BlendDiffuseAlpha = 12,
  BlendTextureAlpha = 13,
  BlendFactorAlpha = 14,
  BlendTextureAlphaPM = 15,
  BlendCurrentAlpha = 16,
  PreModulate = 17,
  ModulateAlphaAddColor = 18,
  ModulateColorAddAlpha = 19,
  ModulateInvAlphaAddColor = 20,
  ModulateInvColorAddAlpha = 21,
  BumpEnvMap = 22,
  BumpEnvMapLuminance = 23,
  DotProduct3 = 24,
  MultiplyAdd = 25,
  Lerp = 26,
};

// Argument selectors (low 4 bits) and modifiers, as D3DTA_*.
namespace TextureArg {
constexpr std::uint32_t Diffuse = 0;
constexpr std::uint32_t Current = 1;
constexpr std::uint32_t Texture = 2;
constexpr std::uint32_t TFactor = 3;
constexpr std::uint32_t Specular = 4;
constexpr std::uint32_t Temp = 5;
constexpr std::uint32_t Constant = 6;
constexpr std::uint32_t SelectMask = 0x0F;
constexpr std::uint32_t Complement = 0x10;      // 1 - x
constexpr std::uint32_t AlphaReplicate = 0x20;  // x.aaaa
}  // namespace TextureArg

// TEXCOORDINDEX generation modes (or-ed with the coordinate set index).
namespace TexCoordIndex {
constexpr std::uint32_t PassThru = 0;
constexpr std::uint32_t CameraSpaceNormal = 0x10000;
constexpr std::uint32_t CameraSpacePosition = 0x20000;
constexpr std::uint32_t CameraSpaceReflectionVector = 0x30000;
constexpr std::uint32_t ModeMask = 0xFFFF0000u;
}  // namespace TexCoordIndex

namespace TextureTransformFlags {
constexpr std::uint32_t Disable = 0;
constexpr std::uint32_t Count1 = 1;
constexpr std::uint32_t Count2 = 2;
constexpr std::uint32_t Count3 = 3;
constexpr std::uint32_t Count4 = 4;
constexpr std::uint32_t Projected = 256;
}  // namespace TextureTransformFlags

enum class TextureAddress : std::uint32_t {
  Wrap = 1,
  Mirror = 2,
  Clamp = 3,
  Border = 4,
  MirrorOnce = 5,
};

enum class TextureFilter : std::uint32_t { None = 0, Point = 1, Linear = 2, Anisotropic = 3 };

enum class Format : std::uint32_t {
  Unknown = 0,
  A8R8G8B8 = 21,  // memory bytes B, G, R, A
  X8R8G8B8 = 22,  // memory bytes B, G, R, x; alpha reads 1
  A8 = 28,        // alpha only; colour reads 0
  L8 = 50,        // reads (l, l, l, 1)
  V8U8 = 60,      // signed bytes U, V; reads (U, V, 1, 1)
  V16U16 = 64,    // signed shorts U, V; reads (U, V, 1, 1)
  D32 = 71,
  D24S8 = 75,
  D24X8 = 77,
  D16 = 80,
  Index16 = 101,
};

// Bytes per texel (0 for depth and unknown formats).
int BytesPerPixel(Format f);
bool IsDepthFormat(Format f);

enum class Pool : std::uint32_t { Default = 0, Managed = 1, SystemMem = 2, Scratch = 3 };

namespace Usage {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t RenderTarget = 0x1;
constexpr std::uint32_t DepthStencil = 0x2;
constexpr std::uint32_t WriteOnly = 0x8;
constexpr std::uint32_t Dynamic = 0x200;
constexpr std::uint32_t AutoGenMipmap = 0x400;
}  // namespace Usage

enum class PrimitiveType : std::uint32_t {
  PointList = 1,
  LineList = 2,
  LineStrip = 3,
  TriangleList = 4,
  TriangleStrip = 5,
  TriangleFan = 6,
};

// Flexible vertex format bits (D3DFVF_*). Element order in memory: position
// (XYZ 12 bytes, XYZRHW 16, XYZW 16), normal (12), point size (4), diffuse
// (D3DCOLOR, 4), specular (D3DCOLOR, 4), then the texture coordinate sets
// (2 floats each unless TexCoordSize says otherwise).
namespace FVF {
constexpr std::uint32_t XYZ = 0x002;
constexpr std::uint32_t XYZRHW = 0x004;
constexpr std::uint32_t XYZW = 0x4002;
constexpr std::uint32_t PositionMask = 0x400E;
constexpr std::uint32_t Normal = 0x010;
constexpr std::uint32_t PSize = 0x020;
constexpr std::uint32_t Diffuse = 0x040;
constexpr std::uint32_t Specular = 0x080;
constexpr std::uint32_t TexCountMask = 0xF00;
constexpr std::uint32_t TexCountShift = 8;
constexpr std::uint32_t Tex0 = 0x000;
constexpr std::uint32_t Tex1 = 0x100;
constexpr std::uint32_t Tex2 = 0x200;
constexpr std::uint32_t Tex3 = 0x300;
constexpr std::uint32_t Tex4 = 0x400;
// D3DFVF_TEXCOORDSIZEn(set): bits 16+2*set; 0 = 2 floats, 1 = 3, 2 = 4, 3 = 1.
constexpr std::uint32_t TexCoordSize1(int set) { return 3u << (16 + set * 2); }
constexpr std::uint32_t TexCoordSize3(int set) { return 1u << (16 + set * 2); }
constexpr std::uint32_t TexCoordSize4(int set) { return 2u << (16 + set * 2); }
}  // namespace FVF

// Vertex size in bytes for an FVF code, as D3DXGetFVFVertexSize (0 if invalid).
std::uint32_t FvfVertexSize(std::uint32_t fvf);

namespace Lock {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t ReadOnly = 0x10;
constexpr std::uint32_t NoOverwrite = 0x1000;
constexpr std::uint32_t Discard = 0x2000;
}  // namespace Lock

namespace ClearFlags {
constexpr std::uint32_t Target = 0x1;
constexpr std::uint32_t ZBuffer = 0x2;
constexpr std::uint32_t Stencil = 0x4;
}  // namespace ClearFlags

// D3DCOLORVALUE, D3DLIGHT9, D3DMATERIAL9, D3DVIEWPORT9.
struct ColorValue {
  float r = 0, g = 0, b = 0, a = 0;
};

enum class LightType : std::uint32_t { Point = 1, Spot = 2, Directional = 3 };

struct Light {
  LightType type = LightType::Directional;
  ColorValue diffuse{1, 1, 1, 0};
  ColorValue specular{0, 0, 0, 0};
  ColorValue ambient{0, 0, 0, 0};
  D3DXVECTOR3 position{};
  D3DXVECTOR3 direction{0, 0, 1};
  float range = 0, falloff = 0, attenuation0 = 0, attenuation1 = 0, attenuation2 = 0;
  float theta = 0, phi = 0;
};

struct Material {
  ColorValue diffuse{};
  ColorValue ambient{};
  ColorValue specular{};
  ColorValue emissive{};
  float power = 0;
};

struct Viewport {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0, maxZ = 1;
};

// Float render/stage/sampler states are stored as their bit pattern, as in D3D9.
std::uint32_t FloatBits(float f);
float BitsFloat(std::uint32_t bits);

// ---------------------------------------------------------------------------
// Resources. Reference counted through std::shared_ptr; an object outlives its
// device safely (it simply stops doing anything once the device is gone).

struct SurfaceDesc {
  gfx::Format format = gfx::Format::Unknown;
  std::uint32_t usage = 0;
  gfx::Pool pool = gfx::Pool::Default;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LockedRect {
  void* bits = nullptr;  // nullptr when the lock failed
  int pitch = 0;         // bytes from one row to the next (row 0 = top)
};

// A 2-D picture of 8-bit RGBA pixels, rows top first, 4 bytes per pixel (R, G, B, A).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class Surface {
 public:
  virtual ~Surface() = default;
  virtual SurfaceDesc GetDesc() const = 0;
};

class Texture {
 public:
  virtual ~Texture() = default;
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  virtual std::uint32_t Levels() const = 0;
  virtual std::uint32_t Usage() const = 0;
  virtual gfx::Pool Pool() const = 0;
  virtual gfx::Format Format() const = 0;
  virtual SurfaceDesc GetLevelDesc(std::uint32_t level) const = 0;
  // Texel access. Row 0 is the top row; the layout is the format's memory layout
  // (A8R8G8B8: B, G, R, A bytes). Unlock uploads what was written (not after
  // Lock::ReadOnly). Locking a render-target texture reads its current contents
  // back first.
  virtual LockedRect LockRect(std::uint32_t level, std::uint32_t flags = gfx::Lock::None) = 0;
  virtual Result UnlockRect(std::uint32_t level) = 0;
  virtual std::shared_ptr<Surface> GetSurfaceLevel(std::uint32_t level) = 0;
  // Fills levels 1..n-1 from level 0 with a box filter (as D3DX_FILTER_BOX).
  virtual void GenerateMipSubLevels() = 0;
};

class VertexBuffer {
 public:
  virtual ~VertexBuffer() = default;
  virtual std::uint32_t Size() const = 0;
  virtual std::uint32_t Usage() const = 0;
  virtual std::uint32_t Fvf() const = 0;
  virtual gfx::Pool Pool() const = 0;
  // size 0 locks from offset to the end. *data is nullptr on failure.
  virtual Result Lock(std::uint32_t offset, std::uint32_t size, void** data,
                      std::uint32_t flags = gfx::Lock::None) = 0;
  Result Lock(std::uint32_t offset, std::uint32_t size, std::uint32_t flags, void** data) {
    return Lock(offset, size, data, flags);
  }
  virtual Result Unlock() = 0;
};

// 16-bit indices only.
class IndexBuffer {
 public:
  virtual ~IndexBuffer() = default;
  virtual std::uint32_t Size() const = 0;
  virtual std::uint32_t Usage() const = 0;
  virtual gfx::Pool Pool() const = 0;
  virtual Result Lock(std::uint32_t offset, std::uint32_t size, void** data,
                      std::uint32_t flags = gfx::Lock::None) = 0;
  Result Lock(std::uint32_t offset, std::uint32_t size, std::uint32_t flags, void** data) {
    return Lock(offset, size, data, flags);
  }
  virtual Result Unlock() = 0;
};

// ---------------------------------------------------------------------------
// Custom GLSL programs (the base of gfx::Effect).
//
// Sources are GLSL 3.30 core bodies WITHOUT the #version line (the device adds
// "#version 330 core" and its own declarations).
//
// Vertex inputs (declare the ones you use with exactly these names; locations
// are bound by the device). Elements missing from the current FVF read as
// described by the Direct3D 9 rules: diffuse (1,1,1,1), specular (0,0,0,0),
// texture coordinates (0,0,0,1).
//   in vec4 a_position;   // location 0: (x,y,z,1) for XYZ, (x,y,z,rhw) for XYZRHW
//   in vec3 a_normal;     // location 1
//   in vec4 a_diffuse;    // location 2: D3DCOLOR as (r,g,b,a) in [0,1]
//   in vec4 a_specular;   // location 3
//   in vec4 a_texcoord0;  // location 4 .. a_texcoord7 location 11 (missing components
//                         // read 0, w reads 1)
//
// Uniforms the device sets on every draw when the program declares them
// (matrices in D3DX convention, see below):
//   uniform mat4 u_world, u_view, u_projection;
//   uniform mat4 u_worldView, u_viewProj, u_worldViewProj;
//   uniform mat4 u_texture0 .. u_texture7; // TransformState::Texture0..7
//   uniform vec4 u_viewport;               // x, y, width, height of the viewport in pixels
//   uniform vec2 u_targetSize;             // width, height of render target 0
//   uniform vec4 u_textureFactor;          // RenderState::TextureFactor as (r,g,b,a)
//
// Matrices are uploaded so that GLSL `v * M` (row vector on the left) is D3DX's
// D3DXVec4Transform(v, M), exactly as HLSL `mul(v, M)`.
//
// A custom vertex program writes gl_Position in DIRECT3D clip space (x right,
// y up, z in [0,w]); the device appends the conversion to its render targets
// (pixel centres, depth range, row order). It passes what it wants to the
// fragment program through its own `out` varyings.
//
// With an EMPTY vertex source the device's fixed-function vertex stage runs for
// the current FVF and states (transforms, lighting, texture-coordinate index and
// texture transforms) and writes these varyings, which the fragment program may
// declare as `in`:
//   vec4 vs_diffuse;    // lit or vertex diffuse, clamped to [0,1]
//   vec4 vs_specular;   // lit or vertex specular, clamped to [0,1]
//   vec4 vs_tex0 .. vs_tex7;  // coordinates of texture stage 0..7 (after TexCoordIndex
//                              // and TextureTransformFlags of that stage)
//   vec4 vs_position;   // Direct3D clip-space position
//
// Fragment output: `out vec4 fragColor;` (declared by the device; just write it).
// Samplers: declare `uniform sampler2D name;` and bind it with SetSampler(name,
// stage); the sampler takes the texture and sampler states of that stage. A stage
// without a texture samples opaque black (0,0,0,1), as an unbound sampler does in a
// Direct3D 9 pixel shader.
class Program {
 public:
  virtual ~Program() = default;
  virtual bool HasUniform(std::string_view name) const = 0;
  // Each setter returns false when the program has no such uniform (not an error).
  // Values are kept by the program and take effect on the next draw that uses it.
  virtual bool SetFloat(std::string_view name, float value) = 0;
  virtual bool SetFloatArray(std::string_view name, const float* values, std::size_t count) = 0;
  virtual bool SetVector(std::string_view name, const D3DXVECTOR4& value) = 0;
  virtual bool SetVectorArray(std::string_view name, const D3DXVECTOR4* values,
                              std::size_t count) = 0;
  virtual bool SetMatrix(std::string_view name, const D3DXMATRIX& value) = 0;
  virtual bool SetInt(std::string_view name, int value) = 0;
  virtual bool SetSampler(std::string_view name, std::uint32_t stage) = 0;
};

struct ProgramResult {
  std::shared_ptr<Program> program;  // null on failure
  std::string error;                 // compiler / linker log on failure
};

// ---------------------------------------------------------------------------
// The device.

struct DeviceOptions {
  gfx::Format backBufferFormat = gfx::Format::A8R8G8B8;
  bool autoDepthStencil = true;  // ZEnable starts TRUE only with one
  gfx::Format depthFormat = gfx::Format::D24S8;
  // A window device draws its back buffer straight into the window where it
  // can, so that Present is a swap; false keeps it a texture copied at Present.
  bool drawIntoWindow = true;
};

class Device {
 public:
  virtual ~Device() = default;

  // Frame.
  virtual Result BeginScene() = 0;
  virtual Result EndScene() = 0;
  virtual Result Present() = 0;
  // Clears the viewport (intersected with the scissor rectangle when scissor is
  // enabled). ZBuffer or Stencil without a depth-stencil surface bound fails with
  // InvalidCall and clears nothing.
  virtual Result Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) = 0;

  // States.
  virtual Result SetRenderState(RenderState state, std::uint32_t value) = 0;
  virtual std::uint32_t GetRenderState(RenderState state) const = 0;
  virtual Result SetTextureStageState(std::uint32_t stage, TextureStageState state,
                                      std::uint32_t value) = 0;
  virtual std::uint32_t GetTextureStageState(std::uint32_t stage,
                                             TextureStageState state) const = 0;
  virtual Result SetSamplerState(std::uint32_t sampler, SamplerState state,
                                 std::uint32_t value) = 0;
  virtual std::uint32_t GetSamplerState(std::uint32_t sampler, SamplerState state) const = 0;
  virtual Result SetTransform(TransformState state, const D3DXMATRIX& matrix) = 0;
  virtual D3DXMATRIX GetTransform(TransformState state) const = 0;
  virtual Result SetLight(std::uint32_t index, const Light& light) = 0;
  virtual Result LightEnable(std::uint32_t index, bool enable) = 0;
  virtual Result SetMaterial(const Material& material) = 0;
  virtual Result SetTexture(std::uint32_t stage, std::shared_ptr<Texture> texture) = 0;
  virtual std::shared_ptr<Texture> GetTexture(std::uint32_t stage) const = 0;
  virtual Result SetFVF(std::uint32_t fvf) = 0;
  virtual std::uint32_t GetFVF() const = 0;
  virtual Result SetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer> buffer,
                                 std::uint32_t offsetBytes, std::uint32_t stride) = 0;
  virtual Result SetIndices(std::shared_ptr<IndexBuffer> buffer) = 0;
  virtual Result SetViewport(const Viewport& viewport) = 0;
  virtual Viewport GetViewport() const = 0;
  virtual Result SetScissorRect(const RECT& rect) = 0;
  virtual RECT GetScissorRect() const = 0;
  // Only "no vertex shader" exists: the fixed-function vertex stage.
  virtual Result SetVertexShader(std::nullptr_t) = 0;
  virtual Result SetPixelShader(std::nullptr_t) = 0;

  // Custom programs. SetProgram(nullptr) returns to the fixed-function pipeline.
  virtual ProgramResult CreateProgram(std::string_view vertexSource,
                                      std::string_view fragmentSource) = 0;
  virtual Result SetProgram(std::shared_ptr<Program> program) = 0;
  virtual std::shared_ptr<Program> GetProgram() const = 0;

  // Resources. levels 0 = full mip chain. Failure returns nullptr (with the
  // reason in *result when given).
  virtual std::shared_ptr<Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t levels, std::uint32_t usage,
                                                 gfx::Format format, gfx::Pool pool,
                                                 Result* result = nullptr) = 0;
  virtual std::shared_ptr<VertexBuffer> CreateVertexBuffer(std::uint32_t length,
                                                           std::uint32_t usage, std::uint32_t fvf,
                                                           gfx::Pool pool,
                                                           Result* result = nullptr) = 0;
  virtual std::shared_ptr<IndexBuffer> CreateIndexBuffer(std::uint32_t length, std::uint32_t usage,
                                                         gfx::Format format, gfx::Pool pool,
                                                         Result* result = nullptr) = 0;
  virtual std::shared_ptr<Surface> CreateDepthStencilSurface(std::uint32_t width,
                                                             std::uint32_t height,
                                                             gfx::Format format,
                                                             Result* result = nullptr) = 0;
  virtual std::shared_ptr<Surface> GetRenderTarget(std::uint32_t index) const = 0;
  // Binding a new target resets the viewport to its full size. The surface must be
  // the back buffer or a level of a RenderTarget texture.
  virtual Result SetRenderTarget(std::uint32_t index, std::shared_ptr<Surface> surface) = 0;
  virtual std::shared_ptr<Surface> GetDepthStencilSurface() const = 0;
  virtual Result SetDepthStencilSurface(std::shared_ptr<Surface> surface) = 0;
  virtual std::shared_ptr<Surface> GetBackBuffer() const = 0;

  // Draws (as Direct3D 9: counts are primitives, not vertices).
  virtual Result DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                               std::uint32_t primitiveCount) = 0;
  virtual Result DrawIndexedPrimitive(PrimitiveType type, std::int32_t baseVertexIndex,
                                      std::uint32_t minVertexIndex, std::uint32_t numVertices,
                                      std::uint32_t startIndex, std::uint32_t primitiveCount) = 0;

  // Device management. After SimulateDeviceLoss, TestCooperativeLevel reports
  // DeviceLost once, then DeviceNotReset until Reset. While lost, draws and clears
  // do nothing (and succeed) and Present reports DeviceLost. Reset resizes the
  // back buffer, recreates the automatic depth buffer and returns every state to
  // its default. Every Default-pool texture, buffer and surface created before the
  // Reset is dead afterwards (their owners release and recreate them, as in
  // Direct3D 9): locking it fails, a dead texture samples as no texture, drawing
  // from a dead buffer or into a dead target fails with InvalidCall. Unlike
  // Direct3D 9, Reset does not refuse to run while such objects are still held.
  virtual Result TestCooperativeLevel() = 0;
  virtual Result Reset(std::uint32_t width, std::uint32_t height) = 0;
  virtual void SimulateDeviceLoss() = 0;

  // Read-back of a render target or texture level (rows top first, RGBA). X8
  // formats read alpha 255. Empty image on failure.
  virtual Image ReadRenderTarget(const std::shared_ptr<Surface>& surface) = 0;

  // Make this device's context current (calls through the device do it themselves).
  virtual void MakeCurrent() = 0;
  // Waits until every command sent so far has been carried out (for timing).
  virtual void Finish() {}
};

// Headless device: EGL on Mesa's surfaceless platform; the back buffer is an
// offscreen framebuffer. Returns nullptr (and the reason in *error) on failure.
std::unique_ptr<Device> CreateHeadlessDevice(std::uint32_t width, std::uint32_t height,
                                             const DeviceOptions& options = {},
                                             std::string* error = nullptr);

// Device on a Wayland surface through wayland-egl: `display` is the wl_display, `window` the
// wl_egl_window made for the surface, `size` tells the window's size in pixels (the back
// buffer's). Present shows the frame without waiting for the compositor's next frame.
std::unique_ptr<Device> CreateWaylandWindowDevice(void* display, void* window,
                                                  std::function<void(int*, int*)> size,
                                                  const DeviceOptions& options = {},
                                                  std::string* error = nullptr);

// Device on an SDL window created with SDL_WINDOW_OPENGL (or from a foreign window
// via SDL_CreateWindowFrom). The back buffer has the window's drawable size;
// Present shows it on the window.
std::unique_ptr<Device> CreateWindowDevice(SDL_Window* window, const DeviceOptions& options = {},
                                           std::string* error = nullptr);

// Writes an image as an 8-bit RGBA PNG, quickly (zlib's fastest level) and with the
// same bytes for the same image every time. Returns false (with the system's reason,
// or the encoder's, in *error) on failure; a file that could not be written whole is
// removed.
bool WritePng(const std::string& path, const Image& image, std::string* error = nullptr);

}  // namespace vistrello::gfx

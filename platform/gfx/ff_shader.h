// GLSL generation for the fixed-function pipeline. A key holds exactly the state
// that changes the generated code; the device caches one program per key, so no
// shader is compiled per draw once a combination has been seen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gfx/device.h"

namespace vistrello::gfx::ff {

constexpr int kStages = static_cast<int>(kMaxTextureStages);

enum class PositionKind : std::uint8_t { XYZ = 0, XYZW = 1, XYZRHW = 2 };

// Where a lit colour comes from, after the fallback of a missing vertex colour to
// the material has been applied.
enum class ColorSource : std::uint8_t { Material = 0, VertexDiffuse = 1, VertexSpecular = 2 };

struct VertexKey {
  PositionKind position = PositionKind::XYZ;
  bool normal = false;
  bool diffuse = false;
  bool specular = false;
  std::uint8_t texComponents[kStages] = {};  // per coordinate set; 0 = not supplied
  bool lighting = false;                     // never for XYZRHW
  bool light0 = false;
  bool pointLight = false;  // light 0 is a point (or spot) light, else directional
  bool specularEnable = false;
  bool localViewer = true;
  bool normalizeNormals = false;
  ColorSource diffuseSource = ColorSource::VertexDiffuse;
  ColorSource ambientSource = ColorSource::Material;
  ColorSource specularSource = ColorSource::Material;
  ColorSource emissiveSource = ColorSource::Material;
  bool flat = false;
  struct Stage {
    std::uint32_t texCoordIndex = 0;  // TEXCOORDINDEX as set
    std::uint8_t transformCount = 0;  // 0 = no transform, else outputs kept (1..4)
  } stages[kStages];

  void AppendTo(std::string* key) const;
};

struct PixelKey {
  struct Stage {
    std::uint8_t colorOp = 1, alphaOp = 1;
    std::uint8_t colorArg[3] = {1, 2, 1};  // arg0, arg1, arg2 (with modifiers)
    std::uint8_t alphaArg[3] = {1, 2, 1};
    std::uint8_t resultArg = 1;
    bool texture = false;            // a texture is bound and sampled
    std::uint8_t projectDivide = 0;  // 0 none, else divide the coordinates by component n (1..4)
  } stages[kStages];
  std::uint8_t stageCount = 0;  // stages that run; the cascade ends before stage stageCount
  bool specularAdd = false;
  bool alphaTest = false;
  std::uint8_t alphaFunc = 8;
  bool flat = false;

  void AppendTo(std::string* key) const;
};

// The fixed-function vertex stage: a complete "#version 330 core" vertex shader.
std::string GenerateVertexShader(const VertexKey& key);
// The fixed-function pixel stage: a complete fragment shader.
std::string GenerateFragmentShader(const PixelKey& key);

// The shared tail appended to every vertex shader: converts a Direct3D clip-space
// position (pixel centres on integers, depth 0..1, rows top first) to GL.
const char* ClipConversionSource();

}  // namespace vistrello::gfx::ff

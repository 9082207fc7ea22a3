/*
 * Builds GLSL 3.30 source text that carries out Direct3D-style fixed-function vertex and pixel
 * processing. A key holds the choices that change the text, such as the lighting flags and the
 * operation of each stage, while values such as material colours and matrices stay uniforms.
 * AppendTo turns a key into a compact string, and the two generators turn the same fields into a
 * shader. The vertex shader hands colours and coordinates to the fragment shader through the vs_
 * variables, so both generators must agree on their names, types and interpolation. Nothing here
 * calls GL or keeps state between calls.
 */
#include "platform/gfx/ff_shader.h"

#include <string_view>

namespace vistrello::gfx::ff {
namespace {

std::string N(int i) { return std::to_string(i); }

// The comma keeps neighbouring numbers apart: without it the fields 1, 23 and 12, 3 would both
// read 123, and two different states would share one key.
void AppendField(std::string* key, std::uint32_t v) {
  key->append(std::to_string(v));
  key->push_back(',');
}

// The value of one combiner argument (selector plus modifiers) as a vec4.
std::string ArgValue(std::uint8_t arg, int stage) {
  std::string v;
  switch (arg & TextureArg::SelectMask) {
    case TextureArg::Diffuse:
      v = "diffuse";
      break;
    case TextureArg::Current:
      v = "current";
      break;
    case TextureArg::Texture:
      v = "tex" + N(stage);
      break;
    case TextureArg::TFactor:
      v = "gfx_tfactor";
      break;
    case TextureArg::Specular:
      v = "specular";
      break;
    case TextureArg::Temp:
      v = "temp";
      break;
    case TextureArg::Constant:
      v = "gfx_constant[" + N(stage) + "]";
      break;
    // An unknown selector reads as zero, so the generated shader still compiles.
    default:
      v = "vec4(0.0)";
      break;
  }
  // The brackets keep the result a single operand whatever is wrapped around it. Diffuse with both
  // modifiers goes from diffuse to (diffuse).aaaa and then to (vec4(1.0) - (diffuse).aaaa).
  if (arg & TextureArg::AlphaReplicate) v = "(" + v + ").aaaa";
  if (arg & TextureArg::Complement) v = "(vec4(1.0) - " + v + ")";
  return v;
}

// Expression of one texture operation. a0..a2 are vec3 (colour) or float (alpha)
// expressions; x selects the channel suffix used for the blend-by-alpha operands.
std::string OpExpr(std::uint8_t op, const std::string& a0, const std::string& a1,
                   const std::string& a2, bool alpha, int stage, const std::string& a1Alpha) {
  // Operands are pasted in without brackets of their own, so a caller must pass text that binds
  // tightly, such as (x).rgb or (x).a. The result is not clamped here; the fragment generator
  // clamps it once the whole stage is computed.
  const std::string one = alpha ? "1.0" : "vec3(1.0)";
  const std::string half = alpha ? "0.5" : "vec3(0.5)";
  // The factor weighs the first argument: with f = 0.25 the result is 0.25 * a1 + 0.75 * a2.
  // Swapping the two would invert each blend operation that uses this.
  auto blend = [&](const std::string& f) { return "mix(" + a2 + ", " + a1 + ", " + f + ")"; };
  switch (static_cast<TextureOp>(op)) {
    case TextureOp::SelectArg1:
      return a1;
    case TextureOp::SelectArg2:
      return a2;
    case TextureOp::Modulate:
      return a1 + " * " + a2;
    case TextureOp::Modulate2x:
      return "2.0 * " + a1 + " * " + a2;
    case TextureOp::Modulate4x:
      return "4.0 * " + a1 + " * " + a2;
    case TextureOp::Add:
      return a1 + " + " + a2;
    case TextureOp::AddSigned:
      return a1 + " + " + a2 + " - " + half;
    case TextureOp::AddSigned2x:
      return "2.0 * (" + a1 + " + " + a2 + " - " + half + ")";
    case TextureOp::Subtract:
      return a1 + " - " + a2;
    case TextureOp::AddSmooth:
      return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case TextureOp::BlendDiffuseAlpha:
      return blend("diffuse.a");
    case TextureOp::BlendTextureAlpha:
      return blend("tex" + N(stage) + ".a");
    case TextureOp::BlendFactorAlpha:
      return blend("gfx_tfactor.a");
    case TextureOp::BlendTextureAlphaPM:
      // The first argument is added whole because its colour is taken as already multiplied by the
      // texture alpha; only the second is scaled by what that alpha leaves over.
      return a1 + " + " + a2 + " * (1.0 - tex" + N(stage) + ".a)";
    case TextureOp::BlendCurrentAlpha:
      return blend("current.a");
    case TextureOp::ModulateAlphaAddColor:
      // This operation and the three after it mix colour with the alpha of the first argument,
      // which is why that alpha comes in separately as a1Alpha. In the alpha channel there is
      // nothing to mix, so they just select the first argument.
      return alpha ? a1 : a1 + " + " + a1Alpha + " * " + a2;
    case TextureOp::ModulateColorAddAlpha:
      return alpha ? a1 : a1 + " * " + a2 + " + vec3(" + a1Alpha + ")";
    case TextureOp::ModulateInvAlphaAddColor:
      return alpha ? a1 : "(1.0 - " + a1Alpha + ") * " + a2 + " + " + a1;
    case TextureOp::ModulateInvColorAddAlpha:
      return alpha ? a1 : "(" + one + " - " + a1 + ") * " + a2 + " + vec3(" + a1Alpha + ")";
    case TextureOp::MultiplyAdd:
      return a0 + " + " + a1 + " * " + a2;
    case TextureOp::Lerp:
      return a0 + " * " + a1 + " + (" + one + " - " + a0 + ") * " + a2;
    default:  // PreModulate and anything unknown
      return a1;
  }
}

// These two operations produce coordinate offsets rather than a colour, so the fragment generator
// handles them outside OpExpr. As an alpha operation they leave the current alpha alone.
bool IsBump(std::uint8_t op) {
  return op == static_cast<std::uint8_t>(TextureOp::BumpEnvMap) ||
         op == static_cast<std::uint8_t>(TextureOp::BumpEnvMapLuminance);
}

// Returns the name of a shader variable, not a value: vd and vsp are locals that main() declares
// before the lighting code, and material is the uniform used for any other source.
const char* SourceExpr(ColorSource s, const char* material) {
  switch (s) {
    case ColorSource::VertexDiffuse:
      return "vd";
    case ColorSource::VertexSpecular:
      return "vsp";
    default:
      return material;
  }
}

}  // namespace

// Each field that GenerateVertexShader reads has to be written here as well. A field left out
// would let two keys with different shader text compare equal.
void VertexKey::AppendTo(std::string* key) const {
  key->push_back('V');
  AppendField(key, static_cast<std::uint32_t>(position));
  // One bit per flag, so each must be 0 or 1. With only diffuse and lighting set the field is 2 |
  // 8 = 10.
  AppendField(key, normal | diffuse << 1 | specular << 2 | lighting << 3 | light0 << 4 |
                       pointLight << 5 | specularEnable << 6 | localViewer << 7 |
                       normalizeNormals << 8 | flat << 9);
  // Each source gets two bits, which leaves room for the values 0 to 3; a larger one would spill
  // into its neighbour.
  AppendField(key, static_cast<std::uint32_t>(diffuseSource) |
                       static_cast<std::uint32_t>(ambientSource) << 2 |
                       static_cast<std::uint32_t>(specularSource) << 4 |
                       static_cast<std::uint32_t>(emissiveSource) << 6);
  for (int i = 0; i < kStages; ++i) {
    AppendField(key, texComponents[i]);
    AppendField(key, stages[i].texCoordIndex);
    AppendField(key, stages[i].transformCount);
  }
}

void PixelKey::AppendTo(std::string* key) const {
  key->push_back('P');
  AppendField(key, stageCount);
  AppendField(key, specularAdd | alphaTest << 1 | flat << 2);
  AppendField(key, alphaFunc);
  // Only stages in use are written, so leftover settings in later ones do not make a new key. The
  // stage count written earlier tells how many groups follow.
  for (int i = 0; i < stageCount && i < kStages; ++i) {
    const Stage& s = stages[i];
    AppendField(key, s.colorOp | s.alphaOp << 8 | s.resultArg << 16 | s.texture << 24);
    // The cast makes the shift unsigned: a value of 128 or more moved up 24 bits does not fit in a
    // signed int.
    AppendField(key, s.colorArg[0] | s.colorArg[1] << 8 | s.colorArg[2] << 16 |
                         static_cast<std::uint32_t>(s.projectDivide) << 24);
    AppendField(key, s.alphaArg[0] | s.alphaArg[1] << 8 | s.alphaArg[2] << 16);
  }
}

const char* ClipConversionSource() {
  // x, y: the shift that puts Direct3D pixel centres (integers) onto GL pixel
  // centres (half-integers), in clip units per w (less the device's edge nudge,
  // if any). z: depth bias. w: the same shift in pixels, for pre-transformed
  // vertices. The y flip stores the top row first in every texture target;
  // gfx_windowRows (1 while drawing into the window's bottom-up framebuffer)
  // mirrors the whole result back, which keeps the top row first in memory.
  return R"(uniform vec4 gfx_clipAdjust;
uniform float gfx_windowRows;
vec4 gfx_toGL(vec4 p) {
  float z = p.z + gfx_clipAdjust.z * p.w;
  float y = -p.y + p.w * gfx_clipAdjust.y;
  return vec4(p.x + p.w * gfx_clipAdjust.x, y - 2.0 * gfx_windowRows * y, 2.0 * z - p.w, p.w);
}
)";
}

std::string GenerateVertexShader(const VertexKey& key) {
  const bool rhw = key.position == PositionKind::XYZRHW;
  // Pre-transformed vertices are never lit. The lighting code also relies on this, since P and N
  // are declared only on the other path.
  const bool lit = key.lighting && !rhw;
  const char* interp = key.flat ? "flat " : "";
  std::string s = "#version 330 core\n";
  s += "in vec4 a_position;\nin vec3 a_normal;\nin vec4 a_diffuse;\nin vec4 a_specular;\n";
  for (int i = 0; i < kStages; ++i) s += "in vec4 a_texcoord" + N(i) + ";\n";
  s += "uniform mat4 u_worldView;\nuniform mat4 u_worldViewProj;\n";
  for (int i = 0; i < kStages; ++i) s += "uniform mat4 u_texture" + N(i) + ";\n";
  s += R"(uniform mat3 gfx_normalMatrix;
uniform vec4 gfx_viewportRect;
uniform vec4 gfx_matDiffuse;
uniform vec4 gfx_matAmbient;
uniform vec4 gfx_matSpecular;
uniform vec4 gfx_matEmissive;
uniform float gfx_matPower;
uniform vec4 gfx_ambient;
uniform vec4 gfx_lightDiffuse;
uniform vec4 gfx_lightSpecular;
uniform vec4 gfx_lightAmbient;
uniform vec3 gfx_lightDirection;
uniform vec3 gfx_lightPosition;
uniform vec4 gfx_lightAttenuation;
)";
  // GLSL 3.30 wants matching interpolation qualifiers on both sides, so the vertex and pixel keys
  // of one program must have the same flat setting. Texture coordinates stay smooth in either
  // case.
  s += std::string(interp) + "out vec4 vs_diffuse;\n";
  s += std::string(interp) + "out vec4 vs_specular;\n";
  for (int i = 0; i < kStages; ++i) s += "out vec4 vs_tex" + N(i) + ";\n";
  s += "out vec4 vs_position;\n";
  s += ClipConversionSource();
  s += "void main() {\n";
  // A vertex without a diffuse colour counts as opaque white and one without specular as zero.
  // Material sources that name a vertex colour see these defaults too.
  s += key.diffuse ? "  vec4 vd = clamp(a_diffuse, 0.0, 1.0);\n" : "  vec4 vd = vec4(1.0);\n";
  s += key.specular ? "  vec4 vsp = clamp(a_specular, 0.0, 1.0);\n" : "  vec4 vsp = vec4(0.0);\n";
  if (rhw) {
    // The fourth component holds 1/w, so 0.5 gives w = 2. Multiplying the finished position by w
    // cancels in GL's own divide, leaving the pixel where it was, yet makes interpolation
    // perspective-correct. Zero, negative or non-finite cases fall back to 1. vs_position is taken
    // before the window mirroring, so it does not depend on the render target.
    s += R"(  float w = a_position.w > 0.0 ? 1.0 / a_position.w : 1.0;
  if (isinf(w) || isnan(w)) w = 1.0;
  vec2 ndc = (a_position.xy + gfx_clipAdjust.ww - gfx_viewportRect.xy) * 2.0 / gfx_viewportRect.zw - 1.0;
  float z = a_position.z + gfx_clipAdjust.z;
  vs_position = vec4(ndc.x, -ndc.y, z, 1.0) * w;
  ndc.y -= 2.0 * gfx_windowRows * ndc.y;
  gl_Position = vec4(ndc, 2.0 * z - 1.0, 1.0) * w;
)";
  } else {
    // Vectors stand on the left of the matrices, so they are treated as rows. Reversing the
    // product would amount to using the transposed matrix.
    s += R"(  vec4 pos = vec4(a_position.xyz, 1.0);
  vec4 P = pos * u_worldView;
  vs_position = pos * u_worldViewProj;
  gl_Position = gfx_toGL(vs_position);
)";
  }
  if (!rhw) {
    s += "  vec3 N = a_normal * gfx_normalMatrix;\n";
    // The length test avoids normalizing a zero vector, which is undefined in GLSL.
    if (key.normalizeNormals) s += "  if (dot(N, N) > 0.0) N = normalize(N);\n";
  }
  if (lit) {
    s += std::string("  vec4 md = ") + SourceExpr(key.diffuseSource, "gfx_matDiffuse") + ";\n";
    s += std::string("  vec4 ma = ") + SourceExpr(key.ambientSource, "gfx_matAmbient") + ";\n";
    s += std::string("  vec4 ms = ") + SourceExpr(key.specularSource, "gfx_matSpecular") + ";\n";
    s += std::string("  vec4 me = ") + SourceExpr(key.emissiveSource, "gfx_matEmissive") + ";\n";
    s += "  vec3 ambient = gfx_ambient.rgb;\n";
    s += "  vec3 dsum = vec3(0.0);\n  vec3 ssum = vec3(0.0);\n";
    if (key.light0) {
      if (key.pointLight) {
        // Beyond the range in gfx_lightAttenuation.w the factor stays 0, so ambient light from
        // this source ends there too. With x = 1, y = 0, z = 1 and a distance of 2, the factor is
        // 1 / (1 + 4) = 0.2.
        s += R"(  vec3 toLight = gfx_lightPosition - P.xyz;
  float dist = length(toLight);
  vec3 L = dist > 0.0 ? toLight / dist : vec3(0.0, 0.0, -1.0);
  float att = 0.0;
  if (dist <= gfx_lightAttenuation.w) {
    float den = gfx_lightAttenuation.x + gfx_lightAttenuation.y * dist +
                gfx_lightAttenuation.z * dist * dist;
    att = den > 0.0 ? 1.0 / den : 1.0;
  }
)";
      } else {
        // The uniform is used as L directly, so it must point from the surface towards the light,
        // in camera space and at unit length.
        s += "  vec3 L = gfx_lightDirection;\n  float att = 1.0;\n";
      }
      // Ambient is added before the facing test, so surfaces turned away from the light still
      // receive it; diffuse and specular do not reach them.
      s += R"(  ambient += gfx_lightAmbient.rgb * att;
  float NdotL = dot(N, L);
  if (NdotL > 0.0) {
    dsum += gfx_lightDiffuse.rgb * NdotL * att;
)";
      if (key.specularEnable) {
        s += key.localViewer
                 ? "    vec3 V = length(P.xyz) > 0.0 ? normalize(-P.xyz) : vec3(0.0, 0.0, -1.0);\n"
                 : "    vec3 V = vec3(0.0, 0.0, -1.0);\n";
        s += R"(    vec3 H = normalize(L + V);
    float NdotH = dot(N, H);
    if (NdotH > 0.0) ssum += gfx_lightSpecular.rgb * pow(NdotH, gfx_matPower) * att;
)";
      }
      s += "  }\n";
    }
    s += "  vs_diffuse = clamp(vec4(me.rgb + ma.rgb * ambient + md.rgb * dsum, md.a), 0.0, 1.0);\n";
    // Lighting replaces the specular colour but keeps the vertex's specular alpha. With specular
    // lighting off, the vertex colour passes through whole.
    s += key.specularEnable ? "  vs_specular = clamp(vec4(ms.rgb * ssum, vsp.a), 0.0, 1.0);\n"
                            : "  vs_specular = vsp;\n";
  } else {
    s += "  vs_diffuse = vd;\n  vs_specular = vsp;\n";
  }
  // Texture coordinates, one set per stage.
  auto input = [&](int set) -> std::string {
    // A set that is out of range or absent from the vertex reads as zeros, not as whatever the
    // unfed attribute holds.
    if (set < 0 || set >= kStages || key.texComponents[set] == 0) return "vec4(0.0, 0.0, 0.0, 0.0)";
    return "a_texcoord" + N(set);
  };
  for (int i = 0; i < kStages; ++i) {
    const auto& st = key.stages[i];
    const std::uint32_t mode = st.texCoordIndex & TexCoordIndex::ModeMask;
    // The low 16 bits choose the coordinate set and the mode bits choose a generated source
    // instead. A plain 1 therefore reads a_texcoord1, whichever stage asks for it.
    const int set = static_cast<int>(st.texCoordIndex & 0xFFFF);
    std::string in;
    int comps = 0;
    // Pre-transformed vertices always take this path, because the generated modes need the
    // camera-space P and N they do not have.
    if (rhw || mode == TexCoordIndex::PassThru) {
      comps = set < kStages ? key.texComponents[set] : 0;
      in = input(set);
      // Components a vertex does not supply read as 0 when nothing transforms them.
      if (comps == 1) in = "vec4(" + in + ".x, 0.0, 0.0, 0.0)";
      if (comps == 2) in = "vec4(" + in + ".xy, 0.0, 0.0)";
      if (comps == 3) in = "vec4(" + in + ".xyz, 0.0)";
    } else if (mode == TexCoordIndex::CameraSpaceNormal) {
      comps = 3;
      in = "vec4(N, 0.0)";
    } else if (mode == TexCoordIndex::CameraSpacePosition) {
      comps = 3;
      in = "vec4(P.xyz, 0.0)";
    } else if (mode == TexCoordIndex::CameraSpaceReflectionVector) {
      comps = 3;
      in = "vec4(reflect(normalize(P.xyz), normalize(N)), 0.0)";
    } else {
      in = "vec4(0.0)";
    }
    const std::string out = "vs_tex" + N(i);
    if (!rhw && st.transformCount > 0) {
      // Padding before the matrix: 1 at the first missing component, 0 after it.
      std::string padded;
      // The 1 lets the matrix translate: two components (0.25, 0.5) become (0.25, 0.5, 1, 0), so
      // the third element of each matrix column is added as an offset.
      switch (comps) {
        case 0:
          padded = "vec4(1.0, 0.0, 0.0, 0.0)";
          break;
        case 1:
          padded = "vec4(" + in + ".x, 1.0, 0.0, 0.0)";
          break;
        case 2:
          padded = "vec4(" + in + ".xy, 1.0, 0.0)";
          break;
        case 3:
          padded = "vec4(" + in + ".xyz, 1.0)";
          break;
        default:
          padded = in;
          break;
      }
      s += "  " + out + " = " + padded + " * u_texture" + N(i) + ";\n";
      static const char* kKeep[5] = {"", ".x, 0.0, 0.0, 0.0", ".xy, 0.0, 0.0", ".xyz, 0.0",
                                     ".xyzw"};
      // Components past the transform count are cleared: a count of 2 gives vec4(vs_tex0.xy, 0.0,
      // 0.0) for stage 0. A count above 4 is treated as 4, which keeps everything.
      const int n = st.transformCount > 4 ? 4 : st.transformCount;
      if (n < 4) s += "  " + out + " = vec4(" + out + kKeep[n] + ");\n";
    } else {
      s += "  " + out + " = " + in + ";\n";
    }
  }
  s += "}\n";
  return s;
}

std::string GenerateFragmentShader(const PixelKey& key) {
  const char* interp = key.flat ? "flat " : "";
  std::string s = "#version 330 core\n";
  s += std::string(interp) + "in vec4 vs_diffuse;\n";
  s += std::string(interp) + "in vec4 vs_specular;\n";
  for (int i = 0; i < kStages; ++i) s += "in vec4 vs_tex" + N(i) + ";\n";
  s += "out vec4 fragColor;\n";
  for (int i = 0; i < kStages; ++i) s += "uniform sampler2D gfx_stage" + N(i) + ";\n";
  // The arrays have eight entries and are indexed by stage number, so kStages must not exceed 8.
  // CURRENT starts as the diffuse colour, which is also the output when no stage is active.
  s += R"(uniform vec4 gfx_tfactor;
uniform vec4 gfx_constant[8];
uniform vec4 gfx_bumpMatrix[8];
uniform vec2 gfx_bumpLuminance[8];
uniform float gfx_alphaRef;
void main() {
  vec4 diffuse = vs_diffuse;
  vec4 specular = vs_specular;
  vec4 current = diffuse;
  vec4 temp = vec4(0.0);
  vec2 bump = vec2(0.0);
  float bumpScale = 1.0;
)";
  // These flags last for one stage: a bump stage sets them, and the next stage uses them if it
  // samples a texture and then clears them either way.
  bool bumpPending = false;
  bool luminancePending = false;
  for (int i = 0; i < key.stageCount && i < kStages; ++i) {
    const PixelKey::Stage& st = key.stages[i];
    const std::string n = N(i);
    const std::string tex = "tex" + n;
    s += "  // stage " + n + "\n  {\n";
    if (st.texture) {
      std::string uv = "vs_tex" + n + ".xy";
      if (st.projectDivide >= 1 && st.projectDivide <= 4) {
        // The value counts components from 1, so 3 divides by z. A zero divisor gives coordinate
        // (0, 0) instead of a division by zero.
        const char comp = "xyzw"[st.projectDivide - 1];
        s += std::string("    float q = vs_tex") + n + "." + comp + ";\n";
        s += "    vec2 uv = q != 0.0 ? vs_tex" + n + ".xy / q : vec2(0.0);\n";
      } else {
        s += "    vec2 uv = " + uv + ";\n";
      }
      // The offset is added after the projective divide, so it is not scaled by q.
      if (bumpPending) s += "    uv += bump;\n";
      s += "    vec4 " + tex + " = texture(gfx_stage" + n + ", uv);\n";
      if (luminancePending) s += "    " + tex + ".rgb *= bumpScale;\n";
    } else {
      // Without a texture the stage sees opaque white, which leaves a modulate unchanged.
      s += "    vec4 " + tex + " = vec4(1.0);\n";
    }
    bumpPending = false;
    luminancePending = false;
    if (IsBump(st.colorOp)) {
      // The bump stage moves the next stage's coordinates and passes CURRENT on.
      s += "    bump = vec2(gfx_bumpMatrix[" + n + "].x * " + tex + ".r + gfx_bumpMatrix[" + n +
           "].z * " + tex + ".g, gfx_bumpMatrix[" + n + "].y * " + tex + ".r + gfx_bumpMatrix[" +
           n + "].w * " + tex + ".g);\n";
      bumpPending = st.texture;
      if (st.colorOp == static_cast<std::uint8_t>(TextureOp::BumpEnvMapLuminance)) {
        s += "    bumpScale = clamp(" + tex + ".b * gfx_bumpLuminance[" + n +
             "].x + gfx_bumpLuminance[" + n + "].y, 0.0, 1.0);\n";
        luminancePending = st.texture;
      }
      s += "  }\n";
      continue;
    }
    const std::string c0 = ArgValue(st.colorArg[0], i), c1 = ArgValue(st.colorArg[1], i),
                      c2 = ArgValue(st.colorArg[2], i);
    const std::string dest =
        (st.resultArg & TextureArg::SelectMask) == TextureArg::Temp ? "temp" : "current";
    // Both channels are built in r first. Writing straight to current would let the alpha
    // expression read the colour this stage has just produced.
    s += "    vec4 r;\n";
    if (st.colorOp == static_cast<std::uint8_t>(TextureOp::DotProduct3)) {
      // Arguments hold vectors packed into 0..1 with 0.5 as zero. Two copies of (0.5, 0.5, 1.0)
      // give 4 * 0.25 = 1. The result fills all four channels, so the stage's alpha operation is
      // not consulted.
      s += "    r = vec4(clamp(4.0 * dot((" + c1 + ").rgb - 0.5, (" + c2 +
           ").rgb - 0.5), 0.0, 1.0));\n";
    } else {
      s += "    r.rgb = " +
           OpExpr(st.colorOp, "(" + c0 + ").rgb", "(" + c1 + ").rgb", "(" + c2 + ").rgb", false, i,
                  "(" + c1 + ").a") +
           ";\n";
      if (st.alphaOp == static_cast<std::uint8_t>(TextureOp::Disable) || IsBump(st.alphaOp)) {
        s += "    r.a = current.a;\n";
      } else {
        const std::string a0 = ArgValue(st.alphaArg[0], i), a1 = ArgValue(st.alphaArg[1], i),
                          a2 = ArgValue(st.alphaArg[2], i);
        const std::string a1a = "(" + a1 + ").a";
        std::string expr =
            st.alphaOp == static_cast<std::uint8_t>(TextureOp::DotProduct3)
                ? "clamp(4.0 * dot((" + a1 + ").rgb - 0.5, (" + a2 + ").rgb - 0.5), 0.0, 1.0)"
                : OpExpr(st.alphaOp, "(" + a0 + ").a", a1a, "(" + a2 + ").a", true, i, a1a);
        s += "    r.a = " + expr + ";\n";
      }
    }
    s += "    " + dest + " = clamp(r, 0.0, 1.0);\n";
    // CURRENT reads the diffuse at stage 0 only; the register itself starts at
    // zero, so a first stage that writes TEMP leaves CURRENT at zero.
    if (i == 0 && dest == "temp") s += "    current = vec4(0.0);\n";
    s += "  }\n";
  }
  s += "  vec4 color = current;\n";
  // Specular is added after the last stage and to colour only, so the alpha test below sees the
  // alpha the stages produced.
  if (key.specularAdd) s += "  color.rgb = clamp(color.rgb + specular.rgb, 0.0, 1.0);\n";
  if (key.alphaTest) {
    static const char* kCmp[9] = {"false", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    // Values outside 1 to 8 act as 8, which always passes and emits no test.
    const int f = key.alphaFunc >= 1 && key.alphaFunc <= 8 ? key.alphaFunc : 8;
    if (f == 1) {
      s += "  discard;\n";
    } else if (f != 8) {
      // Alpha is rounded to a whole step of 0 to 255 before comparing, so gfx_alphaRef must use
      // that scale. An alpha of 0.5 becomes floor(128.0) = 128, and equality tests work on exact
      // numbers.
      s += std::string("  if (!(floor(color.a * 255.0 + 0.5) ") + kCmp[f] +
           " gfx_alphaRef)) discard;\n";
    }
  }
  s += "  fragColor = color;\n}\n";
  return s;
}

}  // namespace vistrello::gfx::ff

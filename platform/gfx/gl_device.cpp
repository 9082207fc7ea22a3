/*
 * Implements a Direct3D 9 style device on OpenGL 3.3. The setters mostly just record states,
 * matrices and bound objects; Draw then checks the vertex range, binds the target, picks or builds
 * a shader program from the recorded states and sends everything to GL before it draws. Objects
 * the device creates share a core with it, which names the live context and a generation count, so
 * that they can tell when the device or their memory is gone. The back buffer's picture may be in
 * a texture, directly in the window, or only a remembered clear colour, and the code that binds
 * targets settles which. Initialize has to succeed before anything else is called, and Reset
 * rebuilds the back buffer and returns all states to their defaults.
 */
#include "platform/gfx/gl_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

namespace vistrello::gfx {
namespace gl {
namespace {

// Largest texture side and buffer size accepted, whatever the driver allows:
// sizes come from documents, so they are bounded before any allocation.
constexpr std::uint32_t kMaxTextureSide = 16384;
// Compared with the sum over all mip levels, in 64 bits so that the sum cannot wrap. A 16384 x
// 16384 texture with 4 bytes per pixel is exactly 1 << 30 bytes: it passes with one level and
// fails with a full chain.
constexpr std::uint64_t kMaxTextureBytes = 1ull << 30;
// 536,870,912 bytes, which still fits a signed 32-bit GLsizei. Draw relies on such bounds when it
// narrows 64-bit vertex counts for the GL calls.
constexpr std::uint32_t kMaxBufferBytes = 512u << 20;
// Sub-pixel nudge (in pixels, up and left) for edges that fall exactly on pixel
// centres. Zero: rendering into our top-row-first framebuffers, Mesa's own tie
// rule already is Direct3D's top-left rule (the fill-rule tests hold it to
// that), and any nudge would move every texture lookup a little, which adds up
// over chains of texel-exact copies between render targets.
constexpr float kEdgeNudge = 0.0f;
// In the window's framebuffer the picture is mirrored against Mesa's rows, and
// so is its tie rule: horizontal edges on pixel centres would go to the bottom.
// Moving everything up and left by the rasterizer's sub-pixel step gives them
// back to the top; other edges keep their side (along a 45-degree edge the move
// leaves the tie, which the left rule settles as before).
constexpr float kWindowNudge = 1.0f / 256.0f;

// Only the diagonal is written, so this depends on a default-constructed D3DXMATRIX holding zeros
// elsewhere.
D3DXMATRIX Identity() {
  D3DXMATRIX m;
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Matrices act on row vectors, so the left factor is applied first: Mul(world_, view_) takes a
// point from object space to world space and then to camera space. Swapping the arguments gives a
// different transform.
D3DXMATRIX Mul(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                  a.m[i][3] * b.m[3][j];
    }
  }
  return r;
}

// Inverse transpose of the upper 3x3 (row-major), for normals as row vectors.
// A singular matrix transforms normals by itself.
void NormalMatrix(const D3DXMATRIX& m, float out[9]) {
  // A, B and C are the cofactors of the first row, and the determinant is expanded along that row.
  // For a scale of (2, 1, 1) the determinant is 2 and the cofactors are 1, 2, 2 on the diagonal,
  // giving (0.5, 1, 1): normals shrink along the stretched axis and stay perpendicular to the
  // surface.
  const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  // A scale of 0 on one axis lands here, where the division below would give infinities. The
  // finite test is needed as well, because a NaN determinant compares false with the threshold.
  if (std::fabs(det) < 1e-20f || !std::isfinite(det)) {
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) out[r * 3 + k] = m.m[r][k];
    return;
  }
  // Cofactor matrix divided by the determinant is the inverse transpose.
  const float cof[9] = {A,
                        B,
                        C,
                        -(b * i - c * h),
                        a * i - c * g,
                        -(a * h - b * g),
                        b * f - c * e,
                        -(a * f - c * d),
                        a * e - b * d};
  for (int k = 0; k < 9; ++k) out[k] = cof[k] / det;
}

// Turns a packed 0xAARRGGBB value into floats in the order red, green, blue, alpha. For example
// 0x80FF0000 becomes 1, 0, 0 and about 0.502.
void ArgbToFloats(std::uint32_t c, float out[4]) {
  out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(c & 0xFF) / 255.0f;
  out[3] = static_cast<float>((c >> 24) & 0xFF) / 255.0f;
}

// Translates one factor at a time. The two Both values give only their source half here; BlendPair
// replaces the destination half.
GLenum BlendFactorGl(std::uint32_t b) {
  switch (static_cast<Blend>(b)) {
    case Blend::Zero:
      return GL_ZERO;
    case Blend::One:
      return GL_ONE;
    case Blend::SrcColor:
      return GL_SRC_COLOR;
    case Blend::InvSrcColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case Blend::SrcAlpha:
    case Blend::BothSrcAlpha:
      return GL_SRC_ALPHA;
    case Blend::InvSrcAlpha:
    case Blend::BothInvSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::DestAlpha:
      return GL_DST_ALPHA;
    case Blend::InvDestAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
    case Blend::DestColor:
      return GL_DST_COLOR;
    case Blend::InvDestColor:
      return GL_ONE_MINUS_DST_COLOR;
    case Blend::SrcAlphaSat:
      return GL_SRC_ALPHA_SATURATE;
    case Blend::BlendFactor:
      return GL_CONSTANT_COLOR;
    case Blend::InvBlendFactor:
      return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  // Reached by numbers outside the enumeration, which SetRenderState stores without checking. They
  // act as a factor of one.
  return GL_ONE;
}

// Source and destination factors; BOTHSRCALPHA and BOTHINVSRCALPHA set both.
void BlendPair(std::uint32_t src, std::uint32_t dst, GLenum* s, GLenum* d) {
  *s = BlendFactorGl(src);
  *d = BlendFactorGl(dst);
  // The Both values count only in the source state, and whatever the destination state holds is
  // then ignored. With BothSrcAlpha as source and Zero as destination the pair is still source
  // alpha and one minus source alpha.
  if (src == static_cast<std::uint32_t>(Blend::BothSrcAlpha)) {
    *s = GL_SRC_ALPHA;
    *d = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == static_cast<std::uint32_t>(Blend::BothInvSrcAlpha)) {
    *s = GL_ONE_MINUS_SRC_ALPHA;
    *d = GL_SRC_ALPHA;
  }
}

GLenum BlendOpGl(std::uint32_t op) {
  switch (static_cast<BlendOp>(op)) {
    case BlendOp::Subtract:
      return GL_FUNC_SUBTRACT;
    case BlendOp::RevSubtract:
      return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min:
      return GL_MIN;
    case BlendOp::Max:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// The default covers Always as well as numbers that name no comparison, so a stray value lets
// every fragment pass rather than hiding the geometry.
GLenum CmpGl(std::uint32_t c) {
  switch (static_cast<Cmp>(c)) {
    case Cmp::Never:
      return GL_NEVER;
    case Cmp::Less:
      return GL_LESS;
    case Cmp::Equal:
      return GL_EQUAL;
    case Cmp::LessEqual:
      return GL_LEQUAL;
    case Cmp::Greater:
      return GL_GREATER;
    case Cmp::NotEqual:
      return GL_NOTEQUAL;
    case Cmp::GreaterEqual:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

// Without the mirror-clamp wrap mode, MirrorOnce falls back to repeated mirroring. The two agree
// for coordinates from -1 to 1 and differ beyond, where mirroring once holds the edge texel and
// the fallback goes on alternating.
GLenum AddressGl(std::uint32_t a, bool mirrorClamp) {
  switch (static_cast<TextureAddress>(a)) {
    case TextureAddress::Mirror:
      return GL_MIRRORED_REPEAT;
    case TextureAddress::Clamp:
      return GL_CLAMP_TO_EDGE;
    case TextureAddress::Border:
      return GL_CLAMP_TO_BORDER;
    case TextureAddress::MirrorOnce:
      return mirrorClamp ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    default:
      return GL_REPEAT;
  }
}

// Gives the number of vertices a draw reads and its GL mode. Counts are 64-bit because three times
// a 32-bit primitive count can overflow. Three triangles take 9 vertices as a list and 5 as a
// strip or fan. Zero primitives still give 2 for a strip, so Draw handles that case itself. An
// unknown type returns false and leaves both outputs untouched.
bool PrimitiveVertices(PrimitiveType type, std::uint32_t primitives, std::uint64_t* vertices,
                       GLenum* mode) {
  const std::uint64_t n = primitives;
  switch (type) {
    case PrimitiveType::PointList:
      *vertices = n;
      *mode = GL_POINTS;
      return true;
    case PrimitiveType::LineList:
      *vertices = 2 * n;
      *mode = GL_LINES;
      return true;
    case PrimitiveType::LineStrip:
      *vertices = n + 1;
      *mode = GL_LINE_STRIP;
      return true;
    case PrimitiveType::TriangleList:
      *vertices = 3 * n;
      *mode = GL_TRIANGLES;
      return true;
    case PrimitiveType::TriangleStrip:
      *vertices = n + 2;
      *mode = GL_TRIANGLE_STRIP;
      return true;
    case PrimitiveType::TriangleFan:
      *vertices = n + 2;
      *mode = GL_TRIANGLE_FAN;
      return true;
  }
  return false;
}

// Which of arg0..arg2 a texture operation reads.
void UsedArgs(std::uint32_t op, bool used[3]) {
  used[0] = used[1] = used[2] = false;
  switch (static_cast<TextureOp>(op)) {
    case TextureOp::Disable:
      return;
    // The bump operations are grouped with SelectArg1 because argument 1 is the only one they
    // read. Their use of the texture is tested separately through IsBumpOp.
    case TextureOp::SelectArg1:
    case TextureOp::BumpEnvMap:
    case TextureOp::BumpEnvMapLuminance:
      used[1] = true;
      return;
    case TextureOp::SelectArg2:
      used[2] = true;
      return;
    case TextureOp::MultiplyAdd:
    case TextureOp::Lerp:
      used[0] = used[1] = used[2] = true;
      return;
    // All remaining operations read arguments 1 and 2, and numbers that name no operation are
    // treated the same way. Operations that also read the texture's alpha without naming it as an
    // argument are dealt with in BuildPixelKey.
    default:
      used[1] = used[2] = true;
      return;
  }
}

bool IsBumpOp(std::uint32_t op) {
  return op == static_cast<std::uint32_t>(TextureOp::BumpEnvMap) ||
         op == static_cast<std::uint32_t>(TextureOp::BumpEnvMapLuminance);
}

// Cuts from the first "#version" up to the end of that line but keeps the newline, so later lines
// keep their numbers in compiler messages. A directive on a last line without a newline is cut to
// the end of the string. Callers put their own version line in front, and GLSL accepts only one.
std::string StripVersion(std::string_view source) {
  std::string s(source);
  const auto pos = s.find("#version");
  if (pos != std::string::npos) {
    const auto end = s.find('\n', pos);
    s.replace(pos, end == std::string::npos ? s.size() - pos : end - pos, "");
  }
  return s;
}

// GL_TRUE makes GL read the data as rows, so element m[r][c] is row r, column c in the shader as
// well. A location of -1 means the linked program does not use the uniform, and nothing is sent.
void UniformMatrix(GLint loc, const D3DXMATRIX& m) {
  if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_TRUE, &m.m[0][0]);
}
void Uniform4(GLint loc, const float* v) {
  if (loc >= 0) glUniform4fv(loc, 1, v);
}
void UniformColor(GLint loc, const ColorValue& c) {
  const float v[4] = {c.r, c.g, c.b, c.a};
  Uniform4(loc, v);
}

}  // namespace

// ----------------------------------------------------------------------------
// Construction

GlDevice::GlDevice(std::unique_ptr<GlContext> context, const DeviceOptions& options)
    : core_(std::make_shared<Core>()), context_(std::move(context)), options_(options) {
  // No GL call is made during construction. The core gets plain pointers, which the destructor
  // clears again, while the device keeps ownership of the context.
  core_->context = context_.get();
  core_->device = this;
}

// The context has to be current while references are dropped, since an object whose last reference
// ends here may need GL to free its name. If it cannot be made current, the GL deletions are
// skipped and the members are released later against a core that is already dead.
GlDevice::~GlDevice() {
  if (core_->MakeCurrent()) {
    textures_ = {};
    stream_.reset();
    indices_.reset();
    program_.reset();
    target_.reset();
    depth_.reset();
    backBuffer_.reset();
    autoDepth_.reset();
    for (const Fbo& f : fbos_) glDeleteFramebuffers(1, &f.fbo);
    fbos_.clear();
    for (auto& [key, p] : ffPrograms_) {
      if (p.program) glDeleteProgram(p.program);
    }
    ffPrograms_.clear();
    glDeleteSamplers(static_cast<GLsizei>(samplers_.size()), samplers_.data());
    glDeleteTextures(1, &blackTexture_);
    glDeleteVertexArrays(1, &vao_);
  }
  // Objects that outlive the device see a dead core from here on.
  core_->device = nullptr;
  // Both core pointers are cleared before the context is destroyed, so no surviving object can
  // reach a context that no longer exists.
  core_->context = nullptr;
  context_.reset();
}

// Returns false with a message in error, which must not be null. The order matters: limits and
// shared GL objects come first, then the back buffer that needs them, and the default states last,
// because those refer to the back buffer.
bool GlDevice::Initialize(std::uint32_t width, std::uint32_t height, std::string* error) {
  if (!core_->MakeCurrent()) {
    *error = "cannot make the OpenGL context current";
    return false;
  }
  // The version is reported as ten times the major number plus the minor one, so 33 stands for
  // 3.3.
  if (epoxy_gl_version() < 33) {
    *error = "OpenGL 3.3 is needed, the context offers " + std::to_string(epoxy_gl_version());
    return false;
  }
  // A core profile draws only with a vertex array object bound. One serves all draws, and
  // BindAttributes rewrites its contents each time.
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  // Sampler objects take precedence over the parameters stored in a texture. That lets the same
  // texture be read by two units with different filters, as Direct3D allows, and ApplySampler only
  // has to touch the unit's own object.
  glGenSamplers(static_cast<GLsizei>(samplers_.size()), samplers_.data());
  for (std::uint32_t i = 0; i < kMaxSamplers; ++i) glBindSampler(i, samplers_[i]);
  // What a sampler reads with no texture bound: opaque black.
  glGenTextures(1, &blackTexture_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, blackTexture_);
  const std::uint8_t black[4] = {0, 0, 0, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
  // With a maximum level of 0, this one-level texture is complete even when a sampler asks for
  // mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);  // flat shading takes the first vertex
  glDisable(GL_DITHER);
  // Pixel rows are packed without padding. With GL's default alignment of 4, a one-byte-per-pixel
  // row 5 pixels wide would be expected to take 8 bytes, and uploads and read-backs would slant.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Must be known before CreateBackBuffer below, because CreateTexture and
  // CreateDepthStencilSurface limit their sizes with it.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
  mirrorClampSupported_ = epoxy_gl_version() >= 44 ||
                          epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                          epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp");
  if (!CreateBackBuffer(width, height, error)) return false;
  // Decides whether frames may be drawn straight into the window instead of into a texture that
  // Present copies. Without a window, or with the option off, this code leaves windowDirect_ as it
  // was.
  if (context_->HasWindow() && options_.drawIntoWindow) {
    // An A8R8G8B8 back buffer keeps its alpha only in a window that has one.
    GLint alphaBits = 0, drawBuffer = GL_BACK;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    // The default framebuffer names its colour buffers differently from a framebuffer object, and
    // a single-buffered window draws to the front, so the attachment follows the draw buffer
    // queried above.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER,
                                          drawBuffer == GL_FRONT ? GL_FRONT_LEFT : GL_BACK_LEFT,
                                          GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alphaBits);
    // The query may fail on some drivers. Its errors are drained here so that they are not blamed
    // on a later call, and alphaBits then stays 0, which allows direct drawing only for an X8 back
    // buffer.
    while (glGetError() != GL_NO_ERROR) {
    }
    windowDirect_ = backBuffer_->format() == Format::X8R8G8B8 || alphaBits >= 8;
  }
  ResetStates();
  return true;
}

// Any requested format other than X8R8G8B8 becomes A8R8G8B8. Used by both Initialize and Reset; it
// creates the surfaces but does not bind them, which ResetStates does afterwards.
bool GlDevice::CreateBackBuffer(std::uint32_t width, std::uint32_t height, std::string* error) {
  Result r = Result::Ok;
  const Format format =
      options_.backBufferFormat == Format::X8R8G8B8 ? Format::X8R8G8B8 : Format::A8R8G8B8;
  auto texture = CreateTexture(width, height, 1, Usage::RenderTarget, format, Pool::Default, &r);
  if (!texture) {
    *error = std::string("cannot create the back buffer: ") + ResultName(r);
    return false;
  }
  backBuffer_ = std::static_pointer_cast<GlSurface>(texture->GetSurfaceLevel(0));
  // CreateTexture has just cleared the new texture, so the texture holds the valid picture and
  // nothing is pending.
  home_ = BackBufferHome::Texture;
  frameNeededTexture_ = lastFrameNeededTexture_ = false;
  autoDepth_.reset();
  if (options_.autoDepthStencil) {
    auto depth = CreateDepthStencilSurface(width, height, options_.depthFormat, &r);
    if (!depth) {
      *error = std::string("cannot create the depth buffer: ") + ResultName(r);
      return false;
    }
    autoDepth_ = std::static_pointer_cast<GlSurface>(depth);
  }
  return true;
}

// Everything is zeroed first, so a state missing from the list below defaults to 0, among them
// alpha blending, the scissor test and the alpha test. Needs a back buffer, since the target,
// viewport and scissor are taken from it at the end.
void GlDevice::ResetStates() {
  renderStates_.fill(0);
  auto rs = [&](RenderState s, std::uint32_t v) {
    renderStates_[static_cast<std::uint32_t>(s)] = v;
  };
  // Depth testing starts switched on only if the device made a depth buffer of its own.
  rs(RenderState::ZEnable, options_.autoDepthStencil ? 1 : 0);
  rs(RenderState::FillMode, static_cast<std::uint32_t>(FillMode::Solid));
  rs(RenderState::ShadeMode, static_cast<std::uint32_t>(ShadeMode::Gouraud));
  rs(RenderState::ZWriteEnable, 1);
  rs(RenderState::LastPixel, 1);
  rs(RenderState::SrcBlend, static_cast<std::uint32_t>(Blend::One));
  rs(RenderState::DestBlend, static_cast<std::uint32_t>(Blend::Zero));
  rs(RenderState::CullMode, static_cast<std::uint32_t>(Cull::CCW));
  rs(RenderState::ZFunc, static_cast<std::uint32_t>(Cmp::LessEqual));
  rs(RenderState::AlphaFunc, static_cast<std::uint32_t>(Cmp::Always));
  // Float states travel as the bits of the float in a 32-bit integer: 1.0f is stored as
  // 0x3F800000, and readers turn it back with BitsFloat.
  rs(RenderState::FogEnd, FloatBits(1.0f));
  rs(RenderState::FogDensity, FloatBits(1.0f));
  rs(RenderState::TextureFactor, 0xFFFFFFFFu);
  rs(RenderState::Clipping, 1);
  rs(RenderState::Lighting, 1);
  rs(RenderState::ColorVertex, 1);
  rs(RenderState::LocalViewer, 1);
  rs(RenderState::DiffuseMaterialSource, static_cast<std::uint32_t>(MaterialSource::Color1));
  rs(RenderState::SpecularMaterialSource, static_cast<std::uint32_t>(MaterialSource::Color2));
  rs(RenderState::AmbientMaterialSource, static_cast<std::uint32_t>(MaterialSource::Material));
  rs(RenderState::EmissiveMaterialSource, static_cast<std::uint32_t>(MaterialSource::Material));
  rs(RenderState::ColorWriteEnable, 0x0F);
  rs(RenderState::BlendFactor, 0xFFFFFFFFu);
  rs(RenderState::BlendOp, static_cast<std::uint32_t>(BlendOp::Add));
  rs(RenderState::SrcBlendAlpha, static_cast<std::uint32_t>(Blend::One));
  rs(RenderState::DestBlendAlpha, static_cast<std::uint32_t>(Blend::Zero));
  rs(RenderState::BlendOpAlpha, static_cast<std::uint32_t>(BlendOp::Add));

  // Stage 0 multiplies the texture with the incoming colour and takes alpha from the texture
  // alone; the other stages are disabled, which ends the cascade after stage 0. As long as no
  // texture is bound, BuildPixelKey stops before stage 0 as well and the vertex colour passes
  // through.
  for (std::uint32_t s = 0; s < kMaxTextureStages; ++s) {
    auto& t = stageStates_[s];
    t.fill(0);
    auto ts = [&](TextureStageState st, std::uint32_t v) { t[static_cast<std::uint32_t>(st)] = v; };
    ts(TextureStageState::ColorOp,
       static_cast<std::uint32_t>(s == 0 ? TextureOp::Modulate : TextureOp::Disable));
    ts(TextureStageState::ColorArg1, TextureArg::Texture);
    ts(TextureStageState::ColorArg2, TextureArg::Current);
    ts(TextureStageState::AlphaOp,
       static_cast<std::uint32_t>(s == 0 ? TextureOp::SelectArg1 : TextureOp::Disable));
    ts(TextureStageState::AlphaArg1, TextureArg::Texture);
    ts(TextureStageState::AlphaArg2, TextureArg::Current);
    // Each stage starts with the coordinate set of its own number, and the zero fill leaves the
    // mode bits at pass-through.
    ts(TextureStageState::TexCoordIndex, s);
    ts(TextureStageState::ColorArg0, TextureArg::Current);
    ts(TextureStageState::AlphaArg0, TextureArg::Current);
    ts(TextureStageState::ResultArg, TextureArg::Current);
    ts(TextureStageState::Constant, 0xFFFFFFFFu);
  }
  for (auto& sampler : samplerStates_) {
    sampler.fill(0);
    auto ss = [&](SamplerState st, std::uint32_t v) {
      sampler[static_cast<std::uint32_t>(st)] = v;
    };
    ss(SamplerState::AddressU, static_cast<std::uint32_t>(TextureAddress::Wrap));
    ss(SamplerState::AddressV, static_cast<std::uint32_t>(TextureAddress::Wrap));
    ss(SamplerState::AddressW, static_cast<std::uint32_t>(TextureAddress::Wrap));
    ss(SamplerState::MagFilter, static_cast<std::uint32_t>(TextureFilter::Point));
    ss(SamplerState::MinFilter, static_cast<std::uint32_t>(TextureFilter::Point));
    ss(SamplerState::MipFilter, static_cast<std::uint32_t>(TextureFilter::None));
    ss(SamplerState::MaxAnisotropy, 1);
  }
  world_ = view_ = projection_ = Identity();
  textureMatrices_.fill(Identity());
  light_ = Light{};
  lightEnabled_ = false;
  material_ = Material{};
  textures_ = {};
  fvf_ = 0;
  stream_.reset();
  streamOffset_ = streamStride_ = 0;
  indices_.reset();
  program_.reset();
  // The bindings are set directly rather than through SetRenderTarget, so the viewport and scissor
  // for the full back buffer are written out here too.
  target_ = backBuffer_;
  depth_ = autoDepth_;
  viewport_ = Viewport{0, 0, backBuffer_->Width(), backBuffer_->Height(), 0.0f, 1.0f};
  scissor_ = RECT{0, 0, static_cast<std::int32_t>(backBuffer_->Width()),
                  static_cast<std::int32_t>(backBuffer_->Height())};
  // Drops what is remembered about the GL samplers, so the next ApplySampler on each unit with a
  // texture sends all its parameters again.
  for (auto& c : samplerCache_) c.valid = false;
}

// ----------------------------------------------------------------------------
// Frame

Result GlDevice::BeginScene() {
  if (inScene_) return Result::InvalidCall;
  inScene_ = true;
  return Result::Ok;
}

Result GlDevice::EndScene() {
  if (!inScene_) return Result::InvalidCall;
  inScene_ = false;
  return Result::Ok;
}

Result GlDevice::Present() {
  if (lost_ != LostState::Ok) return Result::DeviceLost;
  if (!core_->MakeCurrent()) return Result::DeviceLost;
  if (context_->HasWindow()) {
    // The call does more than ask where the picture is. A frame that consisted only of a full
    // clear still has that clear pending, and it is carried out here, so the cleared colour
    // reaches the screen.
    if (windowDirect_ && SettleBackBuffer(false) == BackBufferHome::Window) {
      // Drawn in place: nothing to copy.
    } else {
      int dw = 0, dh = 0;
      context_->DrawableSize(&dw, &dh);
      const GLuint fbo = FramebufferFor(backBuffer_->texture(), 0, nullptr);
      const GLint w = static_cast<GLint>(backBuffer_->Width());
      const GLint h = static_cast<GLint>(backBuffer_->Height());
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      // A blit is cut by the scissor test, which the last draw may have left on. The next draw
      // sets the scissor again in ApplyState.
      glDisable(GL_SCISSOR_TEST);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      // Our targets keep the top row first; the window's framebuffer is bottom-up.
      glBlitFramebuffer(0, 0, w, h, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                        (w == dw && h == dh) ? GL_NEAREST : GL_LINEAR);
    }
    context_->SwapBuffers();
    // Hands this frame's experience to the next one: SettleBackBuffer reads it to decide where
    // that frame starts.
    lastFrameNeededTexture_ = frameNeededTexture_;
    frameNeededTexture_ = false;
  } else {
    // There is nothing to swap without a window; the flush just makes sure the queued commands get
    // under way.
    glFlush();
  }
  return Result::Ok;
}

// The window can change size without a Reset. Drawing straight into it equals the copy in Present
// only when the two sizes are the same; otherwise the picture has to be scaled and needs the
// texture.
bool GlDevice::WindowMatchesBackBuffer() const {
  int dw = 0, dh = 0;
  context_->DrawableSize(&dw, &dh);
  return static_cast<std::uint32_t>(dw) == backBuffer_->Width() &&
         static_cast<std::uint32_t>(dh) == backBuffer_->Height();
}

// Settles where the back buffer's pixels are and returns the place. A pending clear is carried out
// in the texture or the window; a picture in the window is moved to the texture if needsTexture
// asks for it. A picture in the texture stays there until a clear of the whole back buffer makes
// the place open again.
GlDevice::BackBufferHome GlDevice::SettleBackBuffer(bool needsTexture) {
  if (home_ == BackBufferHome::Cleared) {
    // A frame that needed the texture is likely followed by one that does too:
    // starting there saves moving the picture in the middle of it.
    const bool window = !needsTexture && !lastFrameNeededTexture_ && WindowMatchesBackBuffer();
    home_ = window ? BackBufferHome::Window : BackBufferHome::Texture;
    // FramebufferFor may bind a framebuffer while it creates one. As its result is an argument,
    // that happens before this call, which therefore has the last word on the binding.
    glBindFramebuffer(GL_FRAMEBUFFER,
                      window ? 0 : FramebufferFor(backBuffer_->texture(), 0, nullptr));
    // glClear obeys the scissor and the colour mask, and both may be left over from an earlier
    // draw. Without resetting them the clear would miss pixels or channels.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(pendingClear_[0], pendingClear_[1], pendingClear_[2], pendingClear_[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  } else if (needsTexture && home_ == BackBufferHome::Window) {
    // Mirrored back into the texture's top-row-first order.
    const GLint w = static_cast<GLint>(backBuffer_->Width());
    const GLint h = static_cast<GLint>(backBuffer_->Height());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // CreateTexture already made this framebuffer when it cleared the texture, so FramebufferFor
    // finds it in its list and binds nothing. If it had to create one, it would also replace the
    // read binding set on the line above.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FramebufferFor(backBuffer_->texture(), 0, nullptr));
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The destination runs from h to 0, which flips the rows: with a height of 600, GL row 599,
    // the top of the window, lands in texture row 0. Nearest filtering is exact, because the
    // window was chosen only when its size matched.
    glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    home_ = BackBufferHome::Texture;
  }
  return home_;
}

// Converts a rectangle's top row to the row GL wants. In a texture target it is unchanged; in a
// window 600 pixels high, a rectangle of height 100 at top 10 starts at GL row 490. The answer
// depends on drawingToWindow_, so it is valid only after BindTargets has run for the current
// target.
int GlDevice::GlRowOf(int top, int height) const {
  if (!drawingToWindow_) return top;
  return static_cast<int>(backBuffer_->Height()) - top - height;
}

Result GlDevice::Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) {
  // A lost device accepts clears and ignores them, so a scene can run on until Present reports the
  // loss.
  if (lost_ != LostState::Ok) return Result::Ok;
  GlSurface* depth = DepthTarget();
  // The flags are checked before anything is cleared: a depth or stencil clear
  // without a depth buffer fails as a whole.
  if ((flags & (ClearFlags::ZBuffer | ClearFlags::Stencil)) && !depth) return Result::InvalidCall;
  // D24S8 is the one depth format here with stencil bits.
  if ((flags & ClearFlags::Stencil) && depth->format() != Format::D24S8) {
    return Result::InvalidCall;
  }
  if (!(flags & (ClearFlags::Target | ClearFlags::ZBuffer | ClearFlags::Stencil))) {
    return Result::Ok;
  }
  if (!core_->MakeCurrent() || !Target()) return Result::InvalidCall;
  int x, y, w, h;
  // The cleared area is the viewport cut to the target, then cut by the scissor rectangle if that
  // test is on. A viewport from 0 to 800 with a scissor from 100 to 300 clears x = 100 with a
  // width of 200. If the two do not meet, the size becomes 0 and nothing is touched.
  EffectiveViewport(&x, &y, &w, &h);
  if (renderStates_[static_cast<std::uint32_t>(RenderState::ScissorTestEnable)]) {
    const int x1 = std::max(x, static_cast<int>(scissor_.left));
    const int y1 = std::max(y, static_cast<int>(scissor_.top));
    const int x2 = std::min(x + w, static_cast<int>(scissor_.right));
    const int y2 = std::min(y + h, static_cast<int>(scissor_.bottom));
    x = x1;
    y = y1;
    w = std::max(0, x2 - x1);
    h = std::max(0, y2 - y1);
  }
  if (w <= 0 || h <= 0) return Result::Ok;
  float c[4];
  ArgbToFloats(color, c);
  if (Target()->format() == Format::X8R8G8B8) c[3] = 1.0f;  // X8 alpha always reads 1
  // The row is computed inside the lambda because GlRowOf depends on where BindTargets has put the
  // picture, which is not known until just before the lambda is called.
  auto run = [&](GLbitfield bits) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, GlRowOf(y, h), w, h);
    if (bits & GL_COLOR_BUFFER_BIT) {
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glClearColor(c[0], c[1], c[2], c[3]);
    }
    // The write masks apply to clears too. A draw with depth writes switched off leaves the mask
    // false, and without this line the depth buffer would keep its old contents.
    if (bits & GL_DEPTH_BUFFER_BIT) {
      glDepthMask(GL_TRUE);
      glClearDepth(std::clamp(z, 0.0f, 1.0f));
    }
    if (bits & GL_STENCIL_BUFFER_BIT) {
      glStencilMask(0xFF);
      glClearStencil(static_cast<GLint>(stencil & 0xFF));
    }
    glClear(bits);
  };
  GLbitfield depthBits = 0;
  if (flags & ClearFlags::ZBuffer) depthBits |= GL_DEPTH_BUFFER_BIT;
  if (flags & ClearFlags::Stencil) depthBits |= GL_STENCIL_BUFFER_BIT;
  if (windowDirect_ && Target() == backBuffer_.get()) {
    // The colour goes wherever the back buffer's contents are (a clear of all
    // of it waits for the next draw to say where); depth and stencil stay with
    // the depth buffer, in the texture's row order.
    if (flags & ClearFlags::Target) {
      // Only a clear that covers the whole back buffer can be put off, because it makes the
      // earlier contents irrelevant. A smaller one has to keep the pixels around it, so it goes to
      // the place where they are. A second full clear before any draw just replaces the stored
      // colour.
      if (x == 0 && y == 0 && static_cast<std::uint32_t>(w) == backBuffer_->Width() &&
          static_cast<std::uint32_t>(h) == backBuffer_->Height()) {
        std::copy(c, c + 4, pendingClear_);
        home_ = BackBufferHome::Cleared;
      } else {
        if (!BindTargets(false)) return Result::InvalidCall;
        run(GL_COLOR_BUFFER_BIT);
      }
    }
    if (depthBits) {
      // Must be false before the lambda runs: depth rows are stored top first, and GlRowOf would
      // otherwise mirror the rectangle as if it were in the window.
      drawingToWindow_ = false;
      // The back buffer's texture serves here only to complete the framebuffer. The bits passed on
      // name depth and stencil, so its colour stays as it is.
      glBindFramebuffer(GL_FRAMEBUFFER, FramebufferFor(backBuffer_->texture(), 0, depth));
      run(depthBits);
    }
    drawingToWindow_ = false;
    return Result::Ok;
  }
  if (!BindTargets(false)) return Result::InvalidCall;
  run(((flags & ClearFlags::Target) ? GL_COLOR_BUFFER_BIT : 0) | depthBits);
  return Result::Ok;
}

// ----------------------------------------------------------------------------
// States

Result GlDevice::SetRenderState(RenderState state, std::uint32_t value) {
  // The index is checked against the array, but the value is stored as given. Nothing goes to GL
  // here; the draw code translates the value and picks a fallback for numbers it does not know.
  const auto i = static_cast<std::uint32_t>(state);
  if (i >= kRenderStateCount) return Result::InvalidCall;
  renderStates_[i] = value;
  return Result::Ok;
}

std::uint32_t GlDevice::GetRenderState(RenderState state) const {
  const auto i = static_cast<std::uint32_t>(state);
  return i < kRenderStateCount ? renderStates_[i] : 0;
}

Result GlDevice::SetTextureStageState(std::uint32_t stage, TextureStageState state,
                                      std::uint32_t value) {
  const auto i = static_cast<std::uint32_t>(state);
  if (stage >= kMaxTextureStages || i >= kTextureStageStateCount) return Result::InvalidCall;
  stageStates_[stage][i] = value;
  return Result::Ok;
}

std::uint32_t GlDevice::GetTextureStageState(std::uint32_t stage, TextureStageState state) const {
  const auto i = static_cast<std::uint32_t>(state);
  if (stage >= kMaxTextureStages || i >= kTextureStageStateCount) return 0;
  return stageStates_[stage][i];
}

Result GlDevice::SetSamplerState(std::uint32_t sampler, SamplerState state, std::uint32_t value) {
  const auto i = static_cast<std::uint32_t>(state);
  if (sampler >= kMaxSamplers || i >= kSamplerStateCount) return Result::InvalidCall;
  samplerStates_[sampler][i] = value;
  return Result::Ok;
}

std::uint32_t GlDevice::GetSamplerState(std::uint32_t sampler, SamplerState state) const {
  const auto i = static_cast<std::uint32_t>(state);
  if (sampler >= kMaxSamplers || i >= kSamplerStateCount) return 0;
  return samplerStates_[sampler][i];
}

Result GlDevice::SetTransform(TransformState state, const D3DXMATRIX& matrix) {
  const auto i = static_cast<std::uint32_t>(state);
  // World, view and projection have their own members, and the indices from 16 on select the
  // texture matrix of a stage, so 18 is the matrix of stage 2. Any other index is refused and
  // changes nothing.
  if (state == TransformState::World) {
    world_ = matrix;
  } else if (state == TransformState::View) {
    view_ = matrix;
  } else if (state == TransformState::Projection) {
    projection_ = matrix;
  } else if (i >= 16 && i < 16 + kMaxTextureStages) {
    textureMatrices_[i - 16] = matrix;
  } else {
    return Result::InvalidCall;
  }
  return Result::Ok;
}

D3DXMATRIX GlDevice::GetTransform(TransformState state) const {
  const auto i = static_cast<std::uint32_t>(state);
  if (state == TransformState::World) return world_;
  if (state == TransformState::View) return view_;
  if (state == TransformState::Projection) return projection_;
  if (i >= 16 && i < 16 + kMaxTextureStages) return textureMatrices_[i - 16];
  // An index that SetTransform refuses reads as the identity, since a matrix return value leaves
  // no room for an error.
  return Identity();
}

// Only light 0 takes part in lighting; the others are accepted and ignored.
Result GlDevice::SetLight(std::uint32_t index, const Light& light) {
  if (index == 0) light_ = light;
  return Result::Ok;
}

Result GlDevice::LightEnable(std::uint32_t index, bool enable) {
  if (index == 0) lightEnabled_ = enable;
  return Result::Ok;
}

Result GlDevice::SetMaterial(const Material& material) {
  material_ = material;
  return Result::Ok;
}

Result GlDevice::SetTexture(std::uint32_t stage, std::shared_ptr<Texture> texture) {
  if (stage >= kMaxSamplers) return Result::InvalidCall;
  if (!texture) {
    textures_[stage].reset();
    return Result::Ok;
  }
  // A texture from another kind of device fails the cast, and one from another GlDevice fails the
  // owner check; its GL name could mean something else in this context. Whether the texture is
  // still alive is tested later, in StageTexture, because it can die while bound.
  auto t = std::dynamic_pointer_cast<GlTexture>(texture);
  if (!t || !t->OwnedBy(core_.get())) return Result::InvalidCall;
  textures_[stage] = std::move(t);
  return Result::Ok;
}

std::shared_ptr<Texture> GlDevice::GetTexture(std::uint32_t stage) const {
  return stage < kMaxSamplers ? textures_[stage] : nullptr;
}

Result GlDevice::SetFVF(std::uint32_t fvf) {
  fvf_ = fvf;
  return Result::Ok;
}

Result GlDevice::SetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer> buffer,
                                 std::uint32_t offsetBytes, std::uint32_t stride) {
  if (stream != 0) return Result::InvalidCall;
  if (!buffer) {
    // The offset and stride keep their old values when the buffer is removed. Draw looks at the
    // buffer first, so they have no effect until the next successful call replaces them.
    stream_.reset();
    return Result::Ok;
  }
  auto b = std::dynamic_pointer_cast<GlVertexBuffer>(buffer);
  if (!b || !b->store().OwnedBy(core_.get())) return Result::InvalidCall;
  stream_ = std::move(b);
  streamOffset_ = offsetBytes;
  streamStride_ = stride;
  return Result::Ok;
}

Result GlDevice::SetIndices(std::shared_ptr<IndexBuffer> buffer) {
  if (!buffer) {
    indices_.reset();
    return Result::Ok;
  }
  auto b = std::dynamic_pointer_cast<GlIndexBuffer>(buffer);
  if (!b || !b->store().OwnedBy(core_.get())) return Result::InvalidCall;
  indices_ = std::move(b);
  return Result::Ok;
}

Result GlDevice::SetViewport(const Viewport& viewport) {
  // A NaN would pass through the clamp in ApplyState, because every comparison with it is false.
  // The rectangle is not checked against the target here; EffectiveViewport cuts it down when it
  // is used.
  if (!std::isfinite(viewport.minZ) || !std::isfinite(viewport.maxZ)) return Result::InvalidCall;
  viewport_ = viewport;
  return Result::Ok;
}

Result GlDevice::SetScissorRect(const RECT& rect) {
  scissor_ = rect;
  return Result::Ok;
}

// ----------------------------------------------------------------------------
// Programs

ProgramResult GlDevice::CreateProgram(std::string_view vertexSource,
                                      std::string_view fragmentSource) {
  ProgramResult result;
  if (!core_->MakeCurrent()) {
    result.error = "the device has no usable OpenGL context";
    return result;
  }
  // The output variable is declared here, so a fragment source writes to fragColor and must not
  // declare it again. The line directive makes compiler messages count the lines of the caller's
  // source instead of the added header.
  const std::string fs =
      "#version 330 core\nout vec4 fragColor;\n#line 1\n" + StripVersion(fragmentSource);
  std::string vs;
  bool hasVertex = false;
  // A vertex source of nothing but white space counts as absent. The cast is needed because
  // isspace is undefined for negative char values, which bytes beyond ASCII can give.
  for (char c : vertexSource) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      hasVertex = true;
      break;
    }
  }
  if (hasVertex) {
    // The program's own main becomes a function; ours calls it and converts its
    // Direct3D clip-space position.
    static const std::regex kMain(R"(\bmain\s*\()");
    // The word boundary keeps names that merely end in main, such as domain(, from matching. Only
    // the first match is renamed, so the definition has to be the first place where main( occurs,
    // comments included.
    const std::string body = std::regex_replace(StripVersion(vertexSource), kMain, "gfx_user_main(",
                                                std::regex_constants::format_first_only);
    vs = "#version 330 core\n#line 1\n" + body + "\n" + ff::ClipConversionSource() +
         "void main() {\n  gfx_user_main();\n  gl_Position = gfx_toGL(gl_Position);\n}\n";
  }
  std::string linkVs = vs;
  if (!hasVertex) {
    // Without a vertex source, the vertex stage depends on the vertex format and states of each
    // draw. A plain one with a diffuse colour and one two-component coordinate set is linked now,
    // so that errors in the fragment source show up at creation.
    ff::VertexKey key;
    key.diffuse = true;
    key.texComponents[0] = 2;
    key.localViewer = true;
    for (int i = 0; i < ff::kStages; ++i)
      key.stages[i].texCoordIndex = static_cast<std::uint32_t>(i);
    linkVs = ff::GenerateVertexShader(key);
  }
  LinkedProgram linked = LinkProgram(linkVs, fs, &result.error);
  if (!linked.program) return result;
  // The program gets vs, not linkVs. It stays empty when the caller gave no vertex source, and
  // SelectProgram then supplies a generated one to suit each draw.
  result.program = std::make_shared<GlProgram>(core_, vs, fs, std::move(linked));
  return result;
}

Result GlDevice::SetProgram(std::shared_ptr<Program> program) {
  if (!program) {
    program_.reset();
    return Result::Ok;
  }
  auto p = std::dynamic_pointer_cast<GlProgram>(program);
  if (!p || !p->OwnedBy(core_.get())) return Result::InvalidCall;
  program_ = std::move(p);
  return Result::Ok;
}

// ----------------------------------------------------------------------------
// Resources

std::shared_ptr<Texture> GlDevice::CreateTexture(std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t levels, std::uint32_t usage,
                                                 gfx::Format format, gfx::Pool pool,
                                                 Result* result) {
  auto fail = [&](Result r) -> std::shared_ptr<Texture> {
    if (result) *result = r;
    return nullptr;
  };
  FormatInfo fi;
  if (!GetFormatInfo(format, &fi)) return fail(Result::InvalidCall);
  const std::uint32_t maxSide =
      std::min<std::uint32_t>(kMaxTextureSide, static_cast<std::uint32_t>(maxTextureSize_));
  if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
    return fail(Result::InvalidCall);
  }
  const bool renderTarget = (usage & Usage::RenderTarget) != 0;
  if (usage & Usage::DepthStencil) return fail(Result::InvalidCall);
  // Render targets must be in the Default pool and in one of the two 32-bit colour formats. The
  // back buffer made by CreateBackBuffer meets both conditions.
  if (renderTarget &&
      (pool != Pool::Default || (format != Format::A8R8G8B8 && format != Format::X8R8G8B8))) {
    return fail(Result::InvalidCall);
  }
  // Counts the levels down to 1 x 1 by the longer side: for 256 x 64 the shift by 8 still leaves 1
  // and the shift by 9 leaves 0, so there are 9. A request for 0 levels means the full chain, and
  // a request for too many is cut to it.
  std::uint32_t maxLevels = 1;
  while ((std::max(width, height) >> maxLevels) > 0) ++maxLevels;
  if (levels == 0 || levels > maxLevels) levels = maxLevels;
  std::uint64_t bytes = 0;
  for (std::uint32_t l = 0; l < levels; ++l) {
    // The shorter side reaches 1 before the longer one and stays there, so both the size sum and
    // the uploads use at least 1 per side.
    bytes += static_cast<std::uint64_t>(std::max(1u, width >> l)) * std::max(1u, height >> l) *
             static_cast<std::uint64_t>(fi.bytesPerPixel);
  }
  if (bytes > kMaxTextureBytes) return fail(Result::OutOfVideoMemory);
  if (!core_->MakeCurrent()) return fail(Result::DeviceLost);

  // Clears errors left by earlier calls, so the check further down reports only this allocation.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  // This unit lies beyond the ones ApplyTextures manages. Binding here leaves boundTextures_ true;
  // on a managed unit, the next draw could skip a bind it needs.
  glActiveTexture(GL_TEXTURE0 + kMaxSamplers);
  glBindTexture(GL_TEXTURE_2D, name);
  for (std::uint32_t l = 0; l < levels; ++l) {
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), static_cast<GLint>(fi.internalFormat),
                 static_cast<GLsizei>(std::max(1u, width >> l)),
                 static_cast<GLsizei>(std::max(1u, height >> l)), 0, fi.format, fi.type, nullptr);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // GL expects mip levels down to 1 x 1 unless told otherwise. Without this limit, a texture with
  // a shorter chain would be incomplete and could not be sampled with mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, fi.swizzle);
  glBindTexture(GL_TEXTURE_2D, 0);
  // No GlTexture owns the name yet, so it is deleted by hand before the failure is returned.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return fail(Result::OutOfVideoMemory);
  }
  auto texture =
      std::make_shared<GlTexture>(core_, name, width, height, levels, usage, format, pool);
  if (renderTarget) {
    // Start from black; an X8 target's alpha stays 1 for good.
    const GLuint fbo = FramebufferFor(texture.get(), 0, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, format == Format::X8R8G8B8 ? 1.0f : 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  } else {
    // The calls above only reserved storage with undefined contents, so each level is uploaded
    // once at creation.
    for (std::uint32_t l = 0; l < levels; ++l) texture->UploadLevel(l);
  }
  if (result) *result = Result::Ok;
  return texture;
}

std::shared_ptr<VertexBuffer> GlDevice::CreateVertexBuffer(std::uint32_t length,
                                                           std::uint32_t usage, std::uint32_t fvf,
                                                           gfx::Pool pool, Result* result) {
  if (length == 0 || length > kMaxBufferBytes) {
    if (result) *result = length ? Result::OutOfVideoMemory : Result::InvalidCall;
    return nullptr;
  }
  if (!core_->MakeCurrent()) {
    if (result) *result = Result::DeviceLost;
    return nullptr;
  }
  GLuint name = 0;
  glGenBuffers(1, &name);
  // The object is created before the GL storage, because it holds the bytes that the storage is
  // filled from. DiffuseAlpha later reads vertices from that same copy without asking GL.
  auto buffer = std::make_shared<GlVertexBuffer>(core_, name, length, usage, fvf, pool);
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  glBufferData(GL_COPY_WRITE_BUFFER, length, buffer->store().data(),
               (usage & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  if (result) *result = Result::Ok;
  return buffer;
}

std::shared_ptr<IndexBuffer> GlDevice::CreateIndexBuffer(std::uint32_t length, std::uint32_t usage,
                                                         gfx::Format format, gfx::Pool pool,
                                                         Result* result) {
  // Only 16-bit indices are accepted. Draw depends on that: it divides the buffer size by 2 to
  // count indices and passes GL_UNSIGNED_SHORT.
  if (format != Format::Index16 || length == 0 || length > kMaxBufferBytes) {
    if (result) *result = length > kMaxBufferBytes ? Result::OutOfVideoMemory : Result::InvalidCall;
    return nullptr;
  }
  if (!core_->MakeCurrent()) {
    if (result) *result = Result::DeviceLost;
    return nullptr;
  }
  GLuint name = 0;
  glGenBuffers(1, &name);
  auto buffer = std::make_shared<GlIndexBuffer>(core_, name, length, usage, pool);
  // The copy target is used because the element array binding is part of the bound vertex array
  // object; using that here would change the index buffer recorded in vao_.
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  glBufferData(GL_COPY_WRITE_BUFFER, length, buffer->store().data(),
               (usage & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  if (result) *result = Result::Ok;
  return buffer;
}

std::shared_ptr<Surface> GlDevice::CreateDepthStencilSurface(std::uint32_t width,
                                                             std::uint32_t height,
                                                             gfx::Format format, Result* result) {
  // Stays 0 for a format that is not a depth format, and the size check below turns that into
  // InvalidCall before any GL object is made.
  GLenum internal = 0;
  switch (format) {
    case Format::D16:
      internal = GL_DEPTH_COMPONENT16;
      break;
    case Format::D24X8:
      internal = GL_DEPTH_COMPONENT24;
      break;
    case Format::D24S8:
      internal = GL_DEPTH24_STENCIL8;
      break;
    case Format::D32:
      internal = GL_DEPTH_COMPONENT32;
      break;
    default:
      break;
  }
  const std::uint32_t maxSide =
      std::min<std::uint32_t>(kMaxTextureSide, static_cast<std::uint32_t>(maxTextureSize_));
  if (!internal || width == 0 || height == 0 || width > maxSide || height > maxSide) {
    if (result) *result = Result::InvalidCall;
    return nullptr;
  }
  if (!core_->MakeCurrent()) {
    if (result) *result = Result::DeviceLost;
    return nullptr;
  }
  GLuint rb = 0;
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  glRenderbufferStorage(GL_RENDERBUFFER, internal, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height));
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // Start at the far plane rather than whatever the memory held.
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(
      GL_FRAMEBUFFER, format == Format::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
      GL_RENDERBUFFER, rb);
  // This temporary framebuffer has no colour attachment. In GL 3.3 it counts as incomplete unless
  // the draw and read buffers are set to none.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    glDisable(GL_SCISSOR_TEST);
    // The masks are opened first because a clear obeys them. Depth is then set to 1.0, so the
    // first thing drawn passes a LessEqual test anywhere in range.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | (format == Format::D24S8 ? GL_STENCIL_BUFFER_BIT : 0));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  if (result) *result = Result::Ok;
  return std::make_shared<GlSurface>(core_, rb, width, height, format);
}

std::shared_ptr<Surface> GlDevice::GetRenderTarget(std::uint32_t index) const {
  return index == 0 ? target_ : nullptr;
}

Result GlDevice::SetRenderTarget(std::uint32_t index, std::shared_ptr<Surface> surface) {
  if (index != 0) return surface ? Result::InvalidCall : Result::Ok;  // one target only
  auto s = std::dynamic_pointer_cast<GlSurface>(surface);
  // A null surface fails the first test, so the colour target can be replaced but not removed,
  // unlike the depth surface. Textures not created as render targets are refused as well, and so
  // are surfaces that died in a Reset.
  if (!s || s->kind() != GlSurface::Kind::TextureLevel || !s->texture()->IsRenderTarget() ||
      !s->OwnedBy(core_.get()) || !s->Alive()) {
    return Result::InvalidCall;
  }
  target_ = std::move(s);
  // A new target resets the viewport to its full size.
  viewport_ = Viewport{0, 0, target_->Width(), target_->Height(), 0.0f, 1.0f};
  return Result::Ok;
}

Result GlDevice::SetDepthStencilSurface(std::shared_ptr<Surface> surface) {
  if (!surface) {
    depth_.reset();
    return Result::Ok;
  }
  auto s = std::dynamic_pointer_cast<GlSurface>(surface);
  if (!s || s->kind() != GlSurface::Kind::DepthStencil || !s->OwnedBy(core_.get()) || !s->Alive()) {
    return Result::InvalidCall;
  }
  depth_ = std::move(s);
  return Result::Ok;
}

// ----------------------------------------------------------------------------
// Targets

GlSurface* GlDevice::Target() const {
  // A bound surface can outlive its storage, for example when Reset raises the generation. Callers
  // then see no target at all instead of a stale GL name. DepthTarget works the same way.
  return target_ && target_->Alive() ? target_.get() : nullptr;
}

GlSurface* GlDevice::DepthTarget() const {
  return depth_ && depth_->Alive() ? depth_.get() : nullptr;
}

// Returns the framebuffer for a combination of texture, level and depth buffer, creating it on
// first use. On a miss the new one is left bound, on a hit the bindings are untouched, so callers
// bind the result themselves. The list is keyed by GL names, which GL may hand out again after
// deletion; ForgetTexture and ForgetRenderbuffer have to remove entries in time.
GLuint GlDevice::FramebufferFor(GlTexture* color, std::uint32_t level, GlSurface* depth) {
  const GLuint depthName = depth ? depth->renderbuffer() : 0;
  for (const Fbo& f : fbos_) {
    if (f.color == color->name() && f.level == level && f.depth == depthName) return f.fbo;
  }
  Fbo f;
  f.color = color->name();
  f.level = level;
  f.depth = depthName;
  glGenFramebuffers(1, &f.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color->name(),
                         static_cast<GLint>(level));
  if (depth) {
    const GLenum attachment =
        depth->format() == Format::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depthName);
  }
  f.complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  fbos_.push_back(f);
  return f.fbo;
}

bool GlDevice::BindTargets(bool needsDepth) {
  GlSurface* target = Target();
  drawingToWindow_ = false;
  if (!target) return false;
  // The window's own framebuffer does not contain the depth surface, so drawing that tests depth
  // has to go through the texture. The need is noted even if the picture is in the texture
  // already, because the next frame starts from that knowledge.
  if (windowDirect_ && target == backBuffer_.get()) {
    if (needsDepth) frameNeededTexture_ = true;
    if (SettleBackBuffer(needsDepth) == BackBufferHome::Window) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      drawingToWindow_ = true;
      return true;
    }
  }
  // The depth surface is attached whenever one is live, whether or not this draw tests depth, so
  // turning the depth test on and off does not switch framebuffers.
  const GLuint fbo = FramebufferFor(target->texture(), target->level(), DepthTarget());
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void GlDevice::ForgetTexture(GLuint name) {
  // erase returns the next valid iterator, so the loop advances by itself only when nothing was
  // removed. One texture can have several entries, one for each level and depth buffer it was used
  // with.
  for (auto it = fbos_.begin(); it != fbos_.end();) {
    if (it->color == name) {
      glDeleteFramebuffers(1, &it->fbo);
      it = fbos_.erase(it);
    } else {
      ++it;
    }
  }
  // GL may give the name to a new texture. If the old entry stayed, ApplyTextures would believe
  // the new texture is already bound and skip the bind.
  for (auto& b : boundTextures_) {
    if (b == name) b = 0;
  }
}

void GlDevice::ForgetRenderbuffer(GLuint name) {
  for (auto it = fbos_.begin(); it != fbos_.end();) {
    if (it->depth == name) {
      glDeleteFramebuffers(1, &it->fbo);
      it = fbos_.erase(it);
    } else {
      ++it;
    }
  }
}

void GlDevice::ForgetProgram(GLuint name) {
  // GL keeps a deleted program alive as long as it is current. Unbinding it lets the deletion take
  // effect.
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  if (static_cast<GLuint>(current) == name) glUseProgram(0);
}

// Reads a level in its stored order, so the top row of a render target comes first and no flip is
// needed. The caller provides room for width times height pixels in the given format; GL_RGBA
// takes 4 bytes each.
bool GlDevice::ReadTextureLevel(GlTexture* texture, std::uint32_t level, GLenum format, void* out) {
  const GLuint fbo = FramebufferFor(texture, level, nullptr);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glReadPixels(0, 0, static_cast<GLsizei>(texture->LevelWidth(level)),
               static_cast<GLsizei>(texture->LevelHeight(level)), format, GL_UNSIGNED_BYTE, out);
  return true;
}

void GlDevice::EffectiveViewport(int* x, int* y, int* w, int* h) const {
  const GlSurface* t = Target();
  // Computed in signed 64 bits so that large unsigned viewport values neither wrap nor turn
  // negative. On a target 800 wide, x = 700 with a width of 200 becomes 700 and 100; x = 900
  // becomes 800 with a width of 0. Without a target all four results are 0.
  const std::int64_t tw = t ? t->Width() : 0, th = t ? t->Height() : 0;
  const std::int64_t vx = std::min<std::int64_t>(viewport_.x, tw);
  const std::int64_t vy = std::min<std::int64_t>(viewport_.y, th);
  *x = static_cast<int>(vx);
  *y = static_cast<int>(vy);
  *w = static_cast<int>(std::min<std::int64_t>(viewport_.width, tw - vx));
  *h = static_cast<int>(std::min<std::int64_t>(viewport_.height, th - vy));
}

// ----------------------------------------------------------------------------
// Draws

bool GlDevice::BuildLayout(VertexLayout* layout, std::uint32_t stride) const {
  // Works out byte offsets in the fixed order of a flexible vertex format: position, normal, point
  // size, diffuse, specular, coordinate sets. A pre-transformed position with diffuse and one
  // two-float set puts the colour at 16, the coordinates at 20 and ends at 28. An offset of -1
  // marks an absent element. Fails without a known position or if the position does not fit in the
  // stride.
  std::uint32_t off = 0;
  switch (fvf_ & FVF::PositionMask) {
    case FVF::XYZ:
      layout->position = ff::PositionKind::XYZ;
      layout->positionSize = 3;
      off = 12;
      break;
    case FVF::XYZRHW:
      layout->position = ff::PositionKind::XYZRHW;
      layout->positionSize = 4;
      off = 16;
      break;
    case FVF::XYZW:
      layout->position = ff::PositionKind::XYZW;
      layout->positionSize = 4;
      off = 16;
      break;
    default:
      return false;
  }
  if (off > stride) return false;
  std::uint32_t used = off;
  // An element that does not fit in the stride is treated as absent (a format
  // declaring more coordinate sets than its stride holds keeps the ones that fit).
  auto place = [&](std::uint32_t size) -> int {
    // The running offset moves on even when the element does not fit, so all later elements are
    // absent too instead of sliding into the gap.
    const std::uint32_t at = off;
    off += size;
    if (off > stride) return -1;
    used = std::max(used, off);
    return static_cast<int>(at);
  };
  layout->normal = (fvf_ & FVF::Normal) ? place(12) : -1;
  // The point size is not used for drawing, but its 4 bytes have to be skipped for the later
  // offsets to be right.
  if (fvf_ & FVF::PSize) place(4);
  layout->diffuse = (fvf_ & FVF::Diffuse) ? place(4) : -1;
  layout->specular = (fvf_ & FVF::Specular) ? place(4) : -1;
  const std::uint32_t sets = (fvf_ & FVF::TexCountMask) >> FVF::TexCountShift;
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    layout->tex[i] = -1;
    layout->texComponents[i] = 0;
    if (i >= sets) continue;
    // Two bits for each coordinate set, from bit 16 up, choose the number of floats, and the codes
    // are not in numeric order: 0 means 2 floats, 1 means 3, 2 means 4 and 3 means 1.
    static constexpr std::uint8_t kFloats[4] = {2, 3, 4, 1};
    const std::uint8_t n = kFloats[(fvf_ >> (16 + 2 * i)) & 3];
    const int at = place(4u * n);
    if (at >= 0) {
      layout->tex[i] = at;
      layout->texComponents[i] = n;
    }
  }
  layout->usedSize = used;
  return true;
}

GlTexture* GlDevice::StageTexture(std::uint32_t stage) const {
  const auto& t = textures_[stage];
  return t && t->Alive() ? t.get() : nullptr;
}

namespace {

// Outputs kept by a stage's texture transform (0 = none), from its flags and the
// number of components its coordinates have.
std::uint8_t TransformCount(std::uint32_t flags, std::uint8_t supplied) {
  // The low byte is the count and a separate flag asks for projection. A count of 2 keeps two
  // outputs; a count of 0 means no transform, unless projection is on, when all supplied
  // components are kept so that the last one can be the divisor.
  const std::uint32_t count = flags & 0xFF;
  const bool projected = (flags & TextureTransformFlags::Projected) != 0;
  if (count >= 1 && count <= 4) return static_cast<std::uint8_t>(count);
  if (count == 0) return projected ? supplied : 0;
  return supplied;  // garbage counts behave as the supplied component count
}

// Coordinates generated from a camera-space vector have three components. Otherwise the low 16
// bits name a set of the vertex, and a set beyond the last stage supplies none.
std::uint8_t SuppliedComponents(std::uint32_t tci, const std::uint8_t* texComponents) {
  const std::uint32_t mode = tci & TexCoordIndex::ModeMask;
  if (mode != TexCoordIndex::PassThru) return 3;
  const std::uint32_t set = tci & 0xFFFF;
  return set < kMaxTextureStages ? texComponents[set] : 0;
}

}  // namespace

void GlDevice::BuildVertexKey(const VertexLayout& layout, bool forCustomProgram,
                              ff::VertexKey* key) const {
  auto rs = [&](RenderState s) { return renderStates_[static_cast<std::uint32_t>(s)]; };
  const bool rhw = layout.position == ff::PositionKind::XYZRHW;
  key->position = layout.position;
  key->normal = layout.normal >= 0;
  key->diffuse = layout.diffuse >= 0;
  key->specular = layout.specular >= 0;
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    key->texComponents[i] = layout.texComponents[i];
  }
  // Pre-transformed vertices are already in screen space, so they are never lit, whatever the
  // state says.
  key->lighting = rs(RenderState::Lighting) != 0 && !rhw;
  if (key->lighting) {
    key->light0 = lightEnabled_;
    key->pointLight = lightEnabled_ && light_.type != LightType::Directional;
    key->specularEnable = rs(RenderState::SpecularEnable) != 0;
    key->localViewer = rs(RenderState::LocalViewer) != 0;
    key->normalizeNormals = rs(RenderState::NormalizeNormals) != 0;
    const bool colorVertex = rs(RenderState::ColorVertex) != 0;
    // A source naming a colour the vertex lacks falls back to the material.
    auto resolve = [&](RenderState s) {
      if (!colorVertex) return ff::ColorSource::Material;
      const auto v = static_cast<MaterialSource>(rs(s));
      if (v == MaterialSource::Color1 && key->diffuse) return ff::ColorSource::VertexDiffuse;
      if (v == MaterialSource::Color2 && key->specular) return ff::ColorSource::VertexSpecular;
      return ff::ColorSource::Material;
    };
    key->diffuseSource = resolve(RenderState::DiffuseMaterialSource);
    key->ambientSource = resolve(RenderState::AmbientMaterialSource);
    key->specularSource = resolve(RenderState::SpecularMaterialSource);
    key->emissiveSource = resolve(RenderState::EmissiveMaterialSource);
  } else {
    // Without lighting these fields get fixed values instead of the current states. Changing a
    // light or a material source then leaves the key the same, and no second program is built for
    // identical code.
    key->light0 = key->pointLight = key->specularEnable = key->normalizeNormals = false;
    key->localViewer = true;
    key->diffuseSource = ff::ColorSource::VertexDiffuse;
    key->ambientSource = key->specularSource = key->emissiveSource = ff::ColorSource::Material;
  }
  // A custom fragment source does not follow the shade mode, so its generated vertex stage is
  // never flat. In the fixed-function case BuildPixelKey sets the same flag, and both halves agree
  // on how colours are interpolated.
  key->flat = !forCustomProgram &&
              rs(RenderState::ShadeMode) == static_cast<std::uint32_t>(ShadeMode::Flat);
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    const std::uint32_t tci =
        stageStates_[i][static_cast<std::uint32_t>(TextureStageState::TexCoordIndex)];
    // Generated coordinates need a camera-space position or normal, which pre-transformed vertices
    // lack. Only the set number is kept for them, and texture transforms are left out.
    key->stages[i].texCoordIndex = rhw ? (tci & 0xFFFF) : tci;
    key->stages[i].transformCount =
        rhw ? 0
            : TransformCount(stageStates_[i][static_cast<std::uint32_t>(
                                 TextureStageState::TextureTransformFlags)],
                             SuppliedComponents(tci, layout.texComponents));
  }
}

void GlDevice::BuildPixelKey(const VertexLayout& layout, ff::PixelKey* key) const {
  auto rs = [&](RenderState s) { return renderStates_[static_cast<std::uint32_t>(s)]; };
  const bool rhw = layout.position == ff::PositionKind::XYZRHW;
  std::uint8_t count = 0;
  for (std::uint32_t s = 0; s < kMaxTextureStages; ++s) {
    const auto& t = stageStates_[s];
    auto ts = [&](TextureStageState st) { return t[static_cast<std::uint32_t>(st)]; };
    const std::uint32_t colorOp = ts(TextureStageState::ColorOp);
    // A disabled colour operation ends the cascade, and that stage's alpha operation is not looked
    // at.
    if (colorOp == static_cast<std::uint32_t>(TextureOp::Disable)) break;
    const std::uint32_t alphaOp = ts(TextureStageState::AlphaOp);
    const std::uint32_t colorArgs[3] = {ts(TextureStageState::ColorArg0),
                                        ts(TextureStageState::ColorArg1),
                                        ts(TextureStageState::ColorArg2)};
    const std::uint32_t alphaArgs[3] = {ts(TextureStageState::AlphaArg0),
                                        ts(TextureStageState::AlphaArg1),
                                        ts(TextureStageState::AlphaArg2)};
    bool used[3];
    // These operations read the texture without naming it in an argument, so checking the
    // arguments alone would miss them.
    bool colorReadsTexture = IsBumpOp(colorOp) ||
                             colorOp == static_cast<std::uint32_t>(TextureOp::BlendTextureAlpha) ||
                             colorOp == static_cast<std::uint32_t>(TextureOp::BlendTextureAlphaPM);
    UsedArgs(colorOp, used);
    for (int a = 0; a < 3; ++a) {
      colorReadsTexture |=
          used[a] && (colorArgs[a] & TextureArg::SelectMask) == TextureArg::Texture;
    }
    bool alphaReadsTexture = false;
    // In a bump stage the alpha operation is not examined, so its arguments cannot make the stage
    // count as reading the texture for alpha.
    if (!IsBumpOp(colorOp)) {
      UsedArgs(alphaOp, used);
      for (int a = 0; a < 3; ++a) {
        alphaReadsTexture |=
            used[a] && (alphaArgs[a] & TextureArg::SelectMask) == TextureArg::Texture;
      }
      alphaReadsTexture |= alphaOp == static_cast<std::uint32_t>(TextureOp::BlendTextureAlpha) ||
                           alphaOp == static_cast<std::uint32_t>(TextureOp::BlendTextureAlphaPM);
    }
    const bool hasTexture = StageTexture(s) != nullptr;
    // A stage whose colour reads TEXTURE with no texture bound passes CURRENT
    // through and, like DISABLE, ends the cascade, as Direct3D 9 does. When only
    // its alpha reads the missing texture, the alpha passes CURRENT's alpha and
    // the colour still runs (stages that never read TEXTURE work without one).
    if (colorReadsTexture && !hasTexture) break;
    ff::PixelKey::Stage& st = key->stages[s];
    st.colorOp = static_cast<std::uint8_t>(colorOp);
    st.alphaOp = static_cast<std::uint8_t>(alphaReadsTexture && !hasTexture
                                               ? static_cast<std::uint32_t>(TextureOp::Disable)
                                               : alphaOp);
    for (int a = 0; a < 3; ++a) {
      st.colorArg[a] = static_cast<std::uint8_t>(colorArgs[a]);
      st.alphaArg[a] = static_cast<std::uint8_t>(alphaArgs[a]);
    }
    st.resultArg = static_cast<std::uint8_t>(ts(TextureStageState::ResultArg));
    // A bound texture that no operation reads is recorded as absent. Binding or removing it does
    // not change the key, and the shader has no useless lookup.
    st.texture = hasTexture && (colorReadsTexture || alphaReadsTexture);
    st.projectDivide = 0;
    const std::uint32_t flags = ts(TextureStageState::TextureTransformFlags);
    // The divisor is the last component kept by the transform: a count of 3 with the projected
    // flag divides by component 3. Pre-transformed vertices skip this, matching the vertex key.
    if (!rhw && (flags & TextureTransformFlags::Projected)) {
      const std::uint32_t tci = ts(TextureStageState::TexCoordIndex);
      st.projectDivide = TransformCount(flags, SuppliedComponents(tci, layout.texComponents));
    }
    ++count;
  }
  // Stages from here on keep the default values of the key, so leftover states behind the end of
  // the cascade do not lead to extra programs.
  key->stageCount = count;
  key->specularAdd = rs(RenderState::SpecularEnable) != 0;
  key->alphaTest = rs(RenderState::AlphaTestEnable) != 0;
  key->alphaFunc = static_cast<std::uint8_t>(rs(RenderState::AlphaFunc));
  key->flat = rs(RenderState::ShadeMode) == static_cast<std::uint32_t>(ShadeMode::Flat);
}

// Finds the program for the current states and makes the fixed-function one current, which
// ApplyState needs before it sends uniforms. Returns null if no usable program could be linked.
const LinkedProgram* GlDevice::SelectProgram(const VertexLayout& layout) {
  ff::VertexKey vk;
  BuildVertexKey(layout, program_ != nullptr, &vk);
  keyScratch_.clear();
  vk.AppendTo(&keyScratch_);
  // With a custom program the fragment part is given, so the key describes only the vertex stage.
  // The generator is passed as a callable, so the source text is written only if it is asked for.
  if (program_) {
    return program_->Prepare(keyScratch_, [&] { return ff::GenerateVertexShader(vk); });
  }
  ff::PixelKey pk;
  BuildPixelKey(layout, &pk);
  pk.AppendTo(&keyScratch_);
  auto it = ffPrograms_.find(keyScratch_);
  if (it == ffPrograms_.end()) {
    std::string error;
    LinkedProgram p =
        LinkProgram(ff::GenerateVertexShader(vk), ff::GenerateFragmentShader(pk), &error);
    if (!p.program) {
      std::fprintf(stderr, "vistrello gfx: fixed-function program for %s: %s\n",
                   keyScratch_.c_str(), error.c_str());
    }
    // A failed link is stored too, with program 0. The message is printed once, and later draws
    // with the same key fail at once instead of compiling again.
    it = ffPrograms_.emplace(keyScratch_, std::move(p)).first;
  }
  if (!it->second.program) return nullptr;
  glUseProgram(it->second.program);
  return &it->second;
}

void GlDevice::ApplySampler(std::uint32_t unit, const GlTexture* texture) {
  SamplerCache& cache = samplerCache_[unit];
  const auto& st = samplerStates_[unit];
  if (!texture) return;  // the black texture reads the same whatever the sampler says
  // The stored copy is compared as a whole, so a unit whose states have not changed since the last
  // draw costs no GL calls.
  if (cache.valid && cache.states == st) return;
  cache.states = st;
  cache.valid = true;
  const GLuint s = samplers_[unit];
  auto get = [&](SamplerState x) { return st[static_cast<std::uint32_t>(x)]; };
  glSamplerParameteri(
      s, GL_TEXTURE_WRAP_S,
      static_cast<GLint>(AddressGl(get(SamplerState::AddressU), mirrorClampSupported_)));
  glSamplerParameteri(
      s, GL_TEXTURE_WRAP_T,
      static_cast<GLint>(AddressGl(get(SamplerState::AddressV), mirrorClampSupported_)));
  glSamplerParameteri(
      s, GL_TEXTURE_WRAP_R,
      static_cast<GLint>(AddressGl(get(SamplerState::AddressW), mirrorClampSupported_)));
  float border[4];
  ArgbToFloats(get(SamplerState::BorderColor), border);
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
  const auto mag = static_cast<TextureFilter>(get(SamplerState::MagFilter));
  const auto min = static_cast<TextureFilter>(get(SamplerState::MinFilter));
  const auto mip = static_cast<TextureFilter>(get(SamplerState::MipFilter));
  // Anisotropic filtering is treated as linear for both magnification and minification.
  const bool magLinear = mag == TextureFilter::Linear || mag == TextureFilter::Anisotropic;
  const bool minLinear = min == TextureFilter::Linear || min == TextureFilter::Anisotropic;
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  GLint minFilter;
  // GL packs the filter inside a level and the one between levels into a single value. Linear
  // minification with a Point mip filter becomes GL_LINEAR_MIPMAP_NEAREST; with no mip filter,
  // only the base level is read.
  if (mip == TextureFilter::None) {
    minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
  } else if (mip == TextureFilter::Point) {
    minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  } else {
    minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  }
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minFilter);
  // MAXMIPLEVEL is the most detailed level allowed; without a mip filter it is ignored.
  const float minLod =
      mip == TextureFilter::None ? 0.0f : static_cast<float>(get(SamplerState::MaxMipLevel));
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, minLod);
  // The bias is stored as float bits, so a caller can set any pattern. NaN and infinity are
  // replaced by 0.
  const float bias = BitsFloat(get(SamplerState::MipMapLodBias));
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, std::isfinite(bias) ? bias : 0.0f);
}

// Each unit gets a texture, if only the black one, so a shader that samples an empty or dead stage
// reads opaque black. Only units whose texture changed since the last draw are bound again.
void GlDevice::ApplyTextures() {
  for (std::uint32_t unit = 0; unit < kMaxSamplers; ++unit) {
    GlTexture* t = StageTexture(unit);
    const GLuint name = t ? t->name() : blackTexture_;
    if (boundTextures_[unit] != name) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, name);
      boundTextures_[unit] = name;
    }
    ApplySampler(unit, t);
  }
}

// Tells whether the diffuse alpha of the vertices first to last is certainly 0 or certainly 1 over
// the whole draw. The colour of lit vertices comes from the lighting calculation, so nothing is
// claimed about it.
GlDevice::KnownAlpha GlDevice::DiffuseAlpha(const VertexLayout& layout, std::uint64_t first,
                                            std::uint64_t last) const {
  const bool rhw = layout.position == ff::PositionKind::XYZRHW;
  if (renderStates_[static_cast<std::uint32_t>(RenderState::Lighting)] && !rhw) {
    return KnownAlpha::Unknown;
  }
  if (layout.diffuse < 0) return KnownAlpha::One;  // a missing diffuse reads opaque white
  // Only small draws are worth reading back: a full-screen quad is 4 vertices.
  constexpr std::uint64_t kMaxScanned = 64;
  // A range of exactly 64 vertices is still scanned, since the difference is then 63. For an
  // indexed draw the range runs from the lowest to the highest index and may include vertices that
  // are not drawn, which can only make the answer less certain.
  if (last < first || last - first >= kMaxScanned) return KnownAlpha::Unknown;
  const std::uint8_t* bytes = stream_->store().data();
  const std::uint64_t size = stream_->store().size();
  std::uint8_t lo = 0xFF, hi = 0;
  for (std::uint64_t v = first; v <= last; ++v) {
    // D3DCOLOR is B, G, R, A in memory.
    const std::uint64_t at = streamOffset_ + v * streamStride_ + layout.diffuse + 3;
    if (at >= size) return KnownAlpha::Unknown;
    lo = std::min(lo, bytes[at]);
    hi = std::max(hi, bytes[at]);
  }
  // If the highest value is 0 all are 0, and if the lowest is 255 all are 255. A mix such as 0 and
  // 255 is interpolated across the primitive, so the result is unknown.
  if (hi == 0) return KnownAlpha::Zero;
  if (lo == 0xFF) return KnownAlpha::One;
  return KnownAlpha::Unknown;
}

GlDevice::KnownAlpha GlDevice::TextureAlpha(std::uint32_t stage) const {
  const GlTexture* t = StageTexture(stage);
  if (!t) return KnownAlpha::One;  // the black texture is opaque
  // If the texture is not marked opaque, its alpha varies or has not been established, and no
  // claim is made.
  if (!t->Opaque()) return KnownAlpha::Unknown;
  // A border address may read the border colour instead of a texel.
  const auto& st = samplerStates_[stage];
  const auto border = static_cast<std::uint32_t>(TextureAddress::Border);
  const bool borders = st[static_cast<std::uint32_t>(SamplerState::AddressU)] == border ||
                       st[static_cast<std::uint32_t>(SamplerState::AddressV)] == border;
  if (borders && (st[static_cast<std::uint32_t>(SamplerState::BorderColor)] >> 24) != 0xFF) {
    return KnownAlpha::Unknown;
  }
  return KnownAlpha::One;
}

GlDevice::KnownAlpha GlDevice::PixelAlpha(const ff::PixelKey& key, KnownAlpha diffuse) const {
  auto fromByte = [](std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    return a == 0 ? KnownAlpha::Zero : a == 0xFF ? KnownAlpha::One : KnownAlpha::Unknown;
  };
  // Mirrors the generated pixel stage, keeping only what is certain.
  KnownAlpha current = diffuse, temp = KnownAlpha::Zero;
  for (int i = 0; i < key.stageCount && i < ff::kStages; ++i) {
    const ff::PixelKey::Stage& st = key.stages[i];
    // These operations do not compute alpha from the alpha arguments in the ordinary way, so the
    // analysis gives up on the whole cascade.
    if (IsBumpOp(st.colorOp) || IsBumpOp(st.alphaOp) ||
        st.colorOp == static_cast<std::uint8_t>(TextureOp::DotProduct3) ||
        st.alphaOp == static_cast<std::uint8_t>(TextureOp::DotProduct3)) {
      return KnownAlpha::Unknown;
    }
    const KnownAlpha tex =
        st.texture ? TextureAlpha(static_cast<std::uint32_t>(i)) : KnownAlpha::One;
    auto arg = [&](std::uint8_t a) {
      KnownAlpha v = KnownAlpha::Zero;
      switch (a & TextureArg::SelectMask) {
        case TextureArg::Diffuse:
          v = diffuse;
          break;
        case TextureArg::Current:
          v = current;
          break;
        case TextureArg::Texture:
          v = tex;
          break;
        case TextureArg::TFactor:
          v = fromByte(renderStates_[static_cast<std::uint32_t>(RenderState::TextureFactor)]);
          break;
        case TextureArg::Temp:
          v = temp;
          break;
        case TextureArg::Constant:
          v = fromByte(stageStates_[i][static_cast<std::uint32_t>(TextureStageState::Constant)]);
          break;
        case TextureArg::Specular:
          v = KnownAlpha::Unknown;
          break;
        default:
          break;
      }
      // The complement modifier turns 0 into 1 and 1 into 0; an unknown value stays unknown.
      if ((a & TextureArg::Complement) && v != KnownAlpha::Unknown) {
        v = v == KnownAlpha::Zero ? KnownAlpha::One : KnownAlpha::Zero;
      }
      return v;
    };
    KnownAlpha r = KnownAlpha::Unknown;
    switch (static_cast<TextureOp>(st.alphaOp)) {
      case TextureOp::Disable:
        r = current;
        break;
      case TextureOp::SelectArg1:
        r = arg(st.alphaArg[1]);
        break;
      case TextureOp::SelectArg2:
        r = arg(st.alphaArg[2]);
        break;
      case TextureOp::Modulate: {
        const KnownAlpha a1 = arg(st.alphaArg[1]), a2 = arg(st.alphaArg[2]);
        // One factor of 0 settles the product even if the other is unknown. A quad faded to a
        // vertex alpha of 0 is therefore recognised as invisible whatever its texture holds. A
        // result of 1 needs both factors to be 1.
        if (a1 == KnownAlpha::Zero || a2 == KnownAlpha::Zero) {
          r = KnownAlpha::Zero;
        } else if (a1 == KnownAlpha::One && a2 == KnownAlpha::One) {
          r = KnownAlpha::One;
        }
        break;
      }
      // The remaining operations leave the result unknown, which costs speed at worst, because
      // Draw then keeps blending on.
      default:
        break;
    }
    if ((st.resultArg & TextureArg::SelectMask) == TextureArg::Temp) {
      temp = r;
      // If stage 0 writes to TEMP, later stages see CURRENT as 0 rather than as the diffuse value
      // the loop began with.
      if (i == 0) current = KnownAlpha::Zero;
    } else {
      current = r;
    }
  }
  return current;
}

// Sends the recorded states afresh for each draw, because clears, blits and resource creation
// change GL's scissor, masks and bindings in between. Must run after BindTargets, which decides
// the row order, and after SelectProgram, since uniforms go to the current program. The blend flag
// comes from Draw, which may have found blending unnecessary.
void GlDevice::ApplyState(const VertexLayout& layout, const LinkedProgram& program, bool blend) {
  auto rs = [&](RenderState s) { return renderStates_[static_cast<std::uint32_t>(s)]; };
  GlSurface* target = Target();
  int x, y, w, h;
  EffectiveViewport(&x, &y, &w, &h);
  glViewport(x, GlRowOf(y, h), w, h);
  glDepthRange(std::clamp(viewport_.minZ, 0.0f, 1.0f), std::clamp(viewport_.maxZ, 0.0f, 1.0f));
  if (rs(RenderState::ScissorTestEnable)) {
    glEnable(GL_SCISSOR_TEST);
    // GL rejects a negative width or height, so an inverted rectangle becomes an empty one and
    // hides everything.
    const int sh = std::max(0, scissor_.bottom - scissor_.top);
    glScissor(scissor_.left, GlRowOf(scissor_.top, sh), std::max(0, scissor_.right - scissor_.left),
              sh);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  // Our texture targets store the top row first, which mirrors the picture
  // vertically in GL window space: clockwise on screen becomes counter-clockwise
  // for GL. The window's framebuffer is drawn unmirrored.
  const auto cull = static_cast<Cull>(rs(RenderState::CullMode));
  if (cull == Cull::CCW || cull == Cull::CW) {
    glEnable(GL_CULL_FACE);
    // In both cases GL's front face is the one that looks clockwise on screen, so culling CCW
    // always means culling GL's back face. Only the winding GL sees differs between texture and
    // window.
    glFrontFace(drawingToWindow_ ? GL_CW : GL_CCW);
    glCullFace(cull == Cull::CCW ? GL_BACK : GL_FRONT);
  } else {
    glDisable(GL_CULL_FACE);
  }
  const auto fill = static_cast<FillMode>(rs(RenderState::FillMode));
  glPolygonMode(GL_FRONT_AND_BACK, fill == FillMode::Point       ? GL_POINT
                                   : fill == FillMode::Wireframe ? GL_LINE
                                                                 : GL_FILL);
  if (blend) {
    glEnable(GL_BLEND);
    GLenum src, dst, srcA, dstA;
    BlendPair(rs(RenderState::SrcBlend), rs(RenderState::DestBlend), &src, &dst);
    GLenum op = BlendOpGl(rs(RenderState::BlendOp)), opA = op;
    if (rs(RenderState::SeparateAlphaBlendEnable)) {
      BlendPair(rs(RenderState::SrcBlendAlpha), rs(RenderState::DestBlendAlpha), &srcA, &dstA);
      opA = BlendOpGl(rs(RenderState::BlendOpAlpha));
    } else {
      // Without separate alpha blending, alpha uses the colour's factors and operation, which were
      // copied as defaults.
      srcA = src;
      dstA = dst;
    }
    glBlendFuncSeparate(src, dst, srcA, dstA);
    glBlendEquationSeparate(op, opA);
    float bf[4];
    ArgbToFloats(rs(RenderState::BlendFactor), bf);
    glBlendColor(bf[0], bf[1], bf[2], bf[3]);
  } else {
    glDisable(GL_BLEND);
  }
  // With no depth buffer bound, drawing behaves as if the depth test were off.
  if (rs(RenderState::ZEnable) && DepthTarget()) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CmpGl(rs(RenderState::ZFunc)));
    glDepthMask(rs(RenderState::ZWriteEnable) ? GL_TRUE : GL_FALSE);
  } else {
    // With the depth test disabled GL does not write depth either, so the depth mask needs no
    // change here.
    glDisable(GL_DEPTH_TEST);
  }
  glDisable(GL_STENCIL_TEST);
  const std::uint32_t mask = rs(RenderState::ColorWriteEnable);
  const bool x8 = target->format() == Format::X8R8G8B8;
  // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha, so 7 writes colour without alpha. For
  // an X8 target alpha is masked off in any case, which keeps the 1 it was cleared to.
  glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0 && !x8);
  const bool rhw = layout.position == ff::PositionKind::XYZRHW;
  // Pre-transformed depth outside [0,1] is clamped, never clipped.
  if (rhw) {
    glEnable(GL_DEPTH_CLAMP);
  } else {
    glDisable(GL_DEPTH_CLAMP);
  }

  const BuiltinLocations& b = program.builtins;
  const D3DXMATRIX worldView = Mul(world_, view_);
  UniformMatrix(b.world, world_);
  UniformMatrix(b.view, view_);
  UniformMatrix(b.projection, projection_);
  UniformMatrix(b.worldView, worldView);
  UniformMatrix(b.viewProj, Mul(view_, projection_));
  UniformMatrix(b.worldViewProj, Mul(worldView, projection_));
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    UniformMatrix(b.texture[i], textureMatrices_[i]);
  }
  // This uniform carries the viewport as the caller set it, while viewportRect further down
  // carries the part inside the target that glViewport was given.
  if (b.viewport >= 0) {
    glUniform4f(b.viewport, static_cast<float>(viewport_.x), static_cast<float>(viewport_.y),
                static_cast<float>(viewport_.width), static_cast<float>(viewport_.height));
  }
  if (b.targetSize >= 0) {
    glUniform2f(b.targetSize, static_cast<float>(target->Width()),
                static_cast<float>(target->Height()));
  }
  float tf[4];
  ArgbToFloats(rs(RenderState::TextureFactor), tf);
  Uniform4(b.textureFactor, tf);
  Uniform4(b.tfactor, tf);
  if (b.normalMatrix >= 0) {
    float n[9];
    NormalMatrix(worldView, n);
    glUniformMatrix3fv(b.normalMatrix, 1, GL_TRUE, n);
  }
  if (b.viewportRect >= 0) {
    glUniform4f(b.viewportRect, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                static_cast<float>(h));
  }
  if (b.clipAdjust >= 0) {
    float bias = BitsFloat(rs(RenderState::DepthBias));
    if (!std::isfinite(bias)) bias = 0.0f;
    // For a texture target 800 pixels wide the first value is 1 / 800 and the last 0.5. In the
    // window the nudge is 1/256, so the shift shrinks to 0.9921875 and the last value to
    // 0.49609375. Draw has already returned for empty viewports, so neither division is by zero.
    const float nudge = kEdgeNudge + (drawingToWindow_ ? kWindowNudge : 0.0f);
    const float shift = 1.0f - 2.0f * nudge;
    glUniform4f(b.clipAdjust, shift / static_cast<float>(w), shift / static_cast<float>(h), bias,
                0.5f - nudge);
  }
  if (b.windowRows >= 0) glUniform1f(b.windowRows, drawingToWindow_ ? 1.0f : 0.0f);
  // Only lit programs use these uniforms, so the whole group is skipped for others. Each upload
  // still checks its own location, because the linker may have dropped single ones.
  if (b.matDiffuse >= 0 || b.ambient >= 0) {
    UniformColor(b.matDiffuse, material_.diffuse);
    UniformColor(b.matAmbient, material_.ambient);
    UniformColor(b.matSpecular, material_.specular);
    UniformColor(b.matEmissive, material_.emissive);
    if (b.matPower >= 0) glUniform1f(b.matPower, material_.power);
    float amb[4];
    ArgbToFloats(rs(RenderState::Ambient), amb);
    Uniform4(b.ambient, amb);
    UniformColor(b.lightDiffuse, light_.diffuse);
    UniformColor(b.lightSpecular, light_.specular);
    UniformColor(b.lightAmbient, light_.ambient);
    if (b.lightDirection >= 0) {
      // Towards the light, in camera space.
      const auto& d = light_.direction;
      // A direction uses only the rotation part of the view matrix and is then normalised and
      // negated: with an identity view, (0, 0, 2) is sent as (0, 0, -1).
      float v[3];
      for (int k = 0; k < 3; ++k)
        v[k] = d.x * view_.m[0][k] + d.y * view_.m[1][k] + d.z * view_.m[2][k];
      const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // A direction of length zero or with non-finite parts is sent as a zero vector. Dividing by
      // its length would spread NaN through the lighting.
      if (len > 0 && std::isfinite(len)) {
        glUniform3f(b.lightDirection, -v[0] / len, -v[1] / len, -v[2] / len);
      } else {
        glUniform3f(b.lightDirection, 0, 0, 0);
      }
    }
    if (b.lightPosition >= 0) {
      const auto& p = light_.position;
      float v[3];
      for (int k = 0; k < 3; ++k) {
        // Unlike the direction, a position also takes the translation in row 3 of the view matrix.
        v[k] = p.x * view_.m[0][k] + p.y * view_.m[1][k] + p.z * view_.m[2][k] + view_.m[3][k];
      }
      glUniform3f(b.lightPosition, v[0], v[1], v[2]);
    }
    if (b.lightAttenuation >= 0) {
      // A range of 0 or less is replaced by a distance so large that it does not cut the light
      // off.
      glUniform4f(b.lightAttenuation, light_.attenuation0, light_.attenuation1, light_.attenuation2,
                  light_.range > 0 ? light_.range : 1e30f);
    }
  }
  // The values of all stages are gathered and sent as arrays indexed by stage. The bump matrix
  // takes one vec4 per stage, in the order 00, 01, 10, 11.
  if (b.constant >= 0 || b.bumpMatrix >= 0) {
    float constants[4 * kMaxTextureStages], bump[4 * kMaxTextureStages],
        luminance[2 * kMaxTextureStages];
    for (std::uint32_t s = 0; s < kMaxTextureStages; ++s) {
      const auto& t = stageStates_[s];
      auto f = [&](TextureStageState st) { return BitsFloat(t[static_cast<std::uint32_t>(st)]); };
      ArgbToFloats(t[static_cast<std::uint32_t>(TextureStageState::Constant)], constants + 4 * s);
      bump[4 * s + 0] = f(TextureStageState::BumpEnvMat00);
      bump[4 * s + 1] = f(TextureStageState::BumpEnvMat01);
      bump[4 * s + 2] = f(TextureStageState::BumpEnvMat10);
      bump[4 * s + 3] = f(TextureStageState::BumpEnvMat11);
      luminance[2 * s + 0] = f(TextureStageState::BumpEnvLScale);
      luminance[2 * s + 1] = f(TextureStageState::BumpEnvLOffset);
    }
    if (b.constant >= 0) glUniform4fv(b.constant, kMaxTextureStages, constants);
    if (b.bumpMatrix >= 0) glUniform4fv(b.bumpMatrix, kMaxTextureStages, bump);
    if (b.bumpLuminance >= 0) glUniform2fv(b.bumpLuminance, kMaxTextureStages, luminance);
  }
  if (b.alphaRef >= 0) {
    // Only the low byte counts, and it is sent on a scale of 0 to 255: a state of 0x180 arrives as
    // 128.
    glUniform1f(b.alphaRef, static_cast<float>(rs(RenderState::AlphaRef) & 0xFF));
  }
}

void GlDevice::BindAttributes(const VertexLayout& layout, std::uint32_t stride,
                              std::uint64_t base) {
  // The buffer has to be bound before the pointer calls, because each of them records the buffer
  // bound at that moment. The location numbers 0 to 3 and 4 plus the set number are a contract
  // with the vertex shader's inputs.
  glBindBuffer(GL_ARRAY_BUFFER, stream_->store().name());
  auto pointer = [&](GLuint loc, GLint size, GLenum type, GLboolean normalized, int offset) {
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, size, type, normalized, static_cast<GLsizei>(stride),
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(
                              base + static_cast<std::uint64_t>(offset))));
  };
  pointer(0, layout.positionSize, GL_FLOAT, GL_FALSE, 0);
  if (layout.normal >= 0) {
    pointer(1, 3, GL_FLOAT, GL_FALSE, layout.normal);
  } else {
    // A disabled array makes the shader read the constant given here. It must be set for each
    // absent element, or the shader would see what an earlier draw left.
    glDisableVertexAttribArray(1);
    glVertexAttrib4f(1, 0, 0, 0, 1);
  }
  // D3DCOLOR is stored B, G, R, A in memory.
  if (layout.diffuse >= 0) {
    // GL_BGRA as the size swaps the bytes into red, green, blue, alpha order on reading, and
    // normalising maps 0 to 255 onto 0 to 1.
    pointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, layout.diffuse);
  } else {
    glDisableVertexAttribArray(2);
    glVertexAttrib4f(2, 1, 1, 1, 1);  // no diffuse reads opaque white
  }
  if (layout.specular >= 0) {
    pointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, layout.specular);
  } else {
    glDisableVertexAttribArray(3);
    glVertexAttrib4f(3, 0, 0, 0, 0);
  }
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    if (layout.tex[i] >= 0) {
      // GL fills components that the vertex does not supply with 0, 0, 1 in their places, so a
      // two-float set arrives as (u, v, 0, 1).
      pointer(4 + i, layout.texComponents[i], GL_FLOAT, GL_FALSE, layout.tex[i]);
    } else {
      glDisableVertexAttribArray(4 + i);
      glVertexAttrib4f(4 + i, 0, 0, 0, 1);
    }
  }
}

// Shared by both draw calls. All range checks come before any GL work, so a refused draw leaves GL
// and the back buffer untouched. After that the target, program, states, textures and attributes
// are set in that order, as each step depends on results of earlier ones.
Result GlDevice::Draw(PrimitiveType type, bool indexed, std::int32_t baseVertex,
                      std::uint32_t start, std::uint32_t primitiveCount) {
  if (lost_ != LostState::Ok) return Result::Ok;
  std::uint64_t vertexCount = 0;
  GLenum mode = 0;
  if (!PrimitiveVertices(type, primitiveCount, &vertexCount, &mode)) return Result::InvalidCall;
  if (primitiveCount == 0) return Result::Ok;
  if (!stream_ || !stream_->store().Alive() || streamStride_ == 0) return Result::InvalidCall;
  VertexLayout layout;
  if (!BuildLayout(&layout, streamStride_)) return Result::InvalidCall;
  // How many whole vertices the bound stream holds from its offset on.
  const std::uint64_t size = stream_->store().size();
  const std::uint64_t offset = streamOffset_;
  // The last vertex only has to hold the elements in use, not a whole stride. With a stride of 32,
  // 28 bytes used and a buffer of 60 bytes, (60 - 28) / 32 + 1 gives 2 vertices. If not even one
  // fits, the result is 0, and the test avoids an unsigned underflow.
  const std::uint64_t available =
      size >= offset + layout.usedSize ? (size - offset - layout.usedSize) / streamStride_ + 1 : 0;
  std::uint64_t firstVertex = 0, lastVertex = 0;
  if (indexed) {
    if (!indices_ || !indices_->store().Alive()) return Result::InvalidCall;
    const std::uint64_t total = indices_->store().size() / 2;
    // Checked before IndexRange runs, so that the scan stays inside the index buffer. It also
    // keeps the vertex count small enough for the 32-bit cast.
    if (static_cast<std::uint64_t>(start) + vertexCount > total) return Result::InvalidCall;
    std::uint32_t lo = 0, hi = 0;
    indices_->IndexRange(start, static_cast<std::uint32_t>(vertexCount), &lo, &hi);
    // Signed 64-bit arithmetic allows a negative base vertex: a lowest index of 4 with a base of
    // -4 starts at vertex 0, while a base of -5 is refused.
    const std::int64_t first = static_cast<std::int64_t>(lo) + baseVertex;
    const std::int64_t last = static_cast<std::int64_t>(hi) + baseVertex;
    if (first < 0 || last >= static_cast<std::int64_t>(available)) return Result::InvalidCall;
    firstVertex = static_cast<std::uint64_t>(first);
    lastVertex = static_cast<std::uint64_t>(last);
  } else if (static_cast<std::uint64_t>(start) + vertexCount > available) {
    return Result::InvalidCall;
  } else {
    firstVertex = start;
    // The count is at least 1 here, since draws without primitives returned earlier, so the
    // subtraction cannot wrap.
    lastVertex = start + vertexCount - 1;
  }
  auto rs = [&](RenderState s) { return renderStates_[static_cast<std::uint32_t>(s)]; };
  const bool needsDepth = rs(RenderState::ZEnable) && DepthTarget();
  if (!core_->MakeCurrent() || !BindTargets(needsDepth)) return Result::InvalidCall;
  int vx, vy, vw, vh;
  EffectiveViewport(&vx, &vy, &vw, &vh);
  // An empty viewport shows nothing, and ApplyState divides by its width and height. A pending
  // clear has already been carried out by BindTargets.
  if (vw <= 0 || vh <= 0) return Result::Ok;
  const LinkedProgram* program = SelectProgram(layout);
  if (!program) return Result::InvalidCall;
  bool blend = rs(RenderState::AlphaBlendEnable) != 0;
  // Blending by source alpha (the fades and most translucent drawing) copies
  // the pixel when its alpha is 1 and keeps the target when it is 0; a
  // software rasterizer pays a read and a blend of the target for either, so
  // such draws go without the blend, or without drawing when they would write
  // no depth either. Only the fixed-function pixel stage is known well enough.
  if (blend && !program_ &&
      rs(RenderState::SrcBlend) == static_cast<std::uint32_t>(Blend::SrcAlpha) &&
      rs(RenderState::DestBlend) == static_cast<std::uint32_t>(Blend::InvSrcAlpha) &&
      rs(RenderState::BlendOp) == static_cast<std::uint32_t>(BlendOp::Add) &&
      !rs(RenderState::SeparateAlphaBlendEnable)) {
    ff::PixelKey pk;
    BuildPixelKey(layout, &pk);
    const KnownAlpha alpha = PixelAlpha(pk, DiffuseAlpha(layout, firstVertex, lastVertex));
    const bool writesDepth =
        rs(RenderState::ZEnable) && rs(RenderState::ZWriteEnable) && DepthTarget();
    // With alpha 1 the blend would give the source colour unchanged, so it is left off. For
    // example, a full-screen quad with vertex alpha 255 and an opaque texture is drawn as a plain
    // copy.
    if (alpha == KnownAlpha::One) blend = false;
    // Stencil operations would still count a fully transparent pixel.
    if (alpha == KnownAlpha::Zero && !writesDepth && !rs(RenderState::StencilEnable)) {
      return Result::Ok;
    }
  }
  ApplyState(layout, *program, blend);
  ApplyTextures();
  glBindVertexArray(vao_);
  BindAttributes(layout, streamStride_, offset);
  if (indexed) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_->store().name());
    // The pointer argument is a byte offset into the bound index buffer, hence two bytes per
    // index. GL adds the base vertex after it has read each index.
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(vertexCount), GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<std::uintptr_t>(start) * 2),
                             baseVertex);
  } else {
    glDrawArrays(mode, static_cast<GLint>(start), static_cast<GLsizei>(vertexCount));
  }
  return Result::Ok;
}

Result GlDevice::DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                               std::uint32_t primitiveCount) {
  return Draw(type, false, 0, startVertex, primitiveCount);
}

Result GlDevice::DrawIndexedPrimitive(PrimitiveType type, std::int32_t baseVertexIndex,
                                      std::uint32_t /*minVertexIndex*/,
                                      std::uint32_t /*numVertices*/, std::uint32_t startIndex,
                                      std::uint32_t primitiveCount) {
  // The vertex range hints are not needed: every index is checked against the
  // stream instead.
  return Draw(type, true, baseVertexIndex, startIndex, primitiveCount);
}

// ----------------------------------------------------------------------------
// Device management

Result GlDevice::TestCooperativeLevel() {
  // The first call after a loss reports DeviceLost and moves on, and later calls report
  // DeviceNotReset until Reset succeeds. Since Reset refuses to work in the Lost state, a caller
  // has to ask here at least once before it can recover.
  switch (lost_) {
    case LostState::Lost:
      lost_ = LostState::NotReset;
      return Result::DeviceLost;
    case LostState::NotReset:
      return Result::DeviceNotReset;
    default:
      return Result::Ok;
  }
}

void GlDevice::SimulateDeviceLoss() { lost_ = LostState::Lost; }

Result GlDevice::Reset(std::uint32_t width, std::uint32_t height) {
  if (lost_ == LostState::Lost) return Result::DeviceLost;
  // With a window, a zero size means the window's present size. At least 1 is used for each side,
  // because a minimised window may report 0.
  if ((width == 0 || height == 0) && context_->HasWindow()) {
    int w = 0, h = 0;
    context_->DrawableSize(&w, &h);
    width = static_cast<std::uint32_t>(std::max(w, 1));
    height = static_cast<std::uint32_t>(std::max(h, 1));
  }
  if (width == 0 || height == 0) return Result::InvalidCall;
  if (!core_->MakeCurrent()) return Result::DeviceLost;
  // Every Default-pool object made so far dies here.
  ++core_->generation;
  // The device lets go of its old objects before it makes new ones, so their memory can be freed
  // first unless someone else still holds them.
  textures_ = {};
  stream_.reset();
  indices_.reset();
  program_.reset();
  target_.reset();
  depth_.reset();
  backBuffer_.reset();
  autoDepth_.reset();
  std::string error;
  if (!CreateBackBuffer(width, height, &error)) {
    std::fprintf(stderr, "vistrello gfx: Reset: %s\n", error.c_str());
    return Result::OutOfVideoMemory;
  }
  // Must follow the creation of the new back buffer, from which it takes the target and viewport.
  // The caller has to set its states and bindings again after a reset.
  ResetStates();
  inScene_ = false;
  lost_ = LostState::Ok;
  return Result::Ok;
}

// Returns the surface as RGBA bytes, top row first, or an empty image on failure. Render targets
// are read back from GL; other textures are converted from the copy kept in memory.
Image GlDevice::ReadRenderTarget(const std::shared_ptr<Surface>& surface) {
  Image image;
  auto s = std::dynamic_pointer_cast<GlSurface>(surface);
  if (!s || !s->OwnedBy(core_.get()) || !s->Alive() || s->kind() != GlSurface::Kind::TextureLevel ||
      !core_->MakeCurrent()) {
    return image;
  }
  // A back buffer drawn in the window is read from its texture.
  if (windowDirect_ && s == backBuffer_) SettleBackBuffer(true);
  GlTexture* t = s->texture();
  const std::uint32_t level = s->level();
  const std::uint32_t w = t->LevelWidth(level), h = t->LevelHeight(level);
  image.width = static_cast<int>(w);
  image.height = static_cast<int>(h);
  image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (t->IsRenderTarget()) {
    if (!ReadTextureLevel(t, level, GL_RGBA, image.rgba.data())) return Image{};
    // Alpha in an X8 surface has no meaning to the caller, so it is reported as opaque.
    if (t->Format() == Format::X8R8G8B8) {
      for (std::size_t i = 0; i < n; ++i) image.rgba[4 * i + 3] = 255;
    }
    return image;
  }
  const auto& src = t->Shadow(level);
  // Maps a signed byte to 0 to 255 with integer division: 127 gives 255, 64 gives 128 and -5 gives
  // 0.
  auto snorm8 = [](std::uint8_t b) {
    const int v = static_cast<std::int8_t>(b);
    return static_cast<std::uint8_t>(std::clamp(v, 0, 127) * 255 / 127);
  };
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = &image.rgba[4 * i];
    switch (t->Format()) {
      case Format::A8R8G8B8:
      case Format::X8R8G8B8:
        // The copy in memory is in blue, green, red, alpha order, so the first and third bytes
        // change places.
        p[0] = src[4 * i + 2];
        p[1] = src[4 * i + 1];
        p[2] = src[4 * i + 0];
        p[3] = t->Format() == Format::X8R8G8B8 ? 255 : src[4 * i + 3];
        break;
      case Format::A8:
        p[0] = p[1] = p[2] = 0;
        p[3] = src[i];
        break;
      case Format::L8:
        p[0] = p[1] = p[2] = src[i];
        p[3] = 255;
        break;
      case Format::V8U8:
        // As the combiner sees it: negative components clamp to 0.
        p[0] = snorm8(src[2 * i]);
        p[1] = snorm8(src[2 * i + 1]);
        p[2] = p[3] = 255;
        break;
      case Format::V16U16: {
        for (int c = 0; c < 2; ++c) {
          std::int16_t v;
          // Copied byte by byte because the data is a plain byte array with no promise of 16-bit
          // alignment. A value of 16384 becomes 127 after the scaling below.
          std::memcpy(&v, &src[4 * i + 2 * c], 2);
          p[c] = static_cast<std::uint8_t>(std::clamp<int>(v, 0, 32767) * 255 / 32767);
        }
        p[2] = p[3] = 255;
        break;
      }
      default:
        break;
    }
  }
  return image;
}

}  // namespace gl

// ----------------------------------------------------------------------------
// Factories

std::unique_ptr<Device> CreateHeadlessDevice(std::uint32_t width, std::uint32_t height,
                                             const DeviceOptions& options, std::string* error) {
  std::string local;
  // The caller may pass null for error. A local string then takes the message, so the functions
  // called from here can write to it unconditionally.
  std::string* err = error ? error : &local;
  if (width == 0 || height == 0) {
    *err = "the back buffer needs a non-zero size";
    return nullptr;
  }
  auto context = CreateSurfacelessContext(err);
  if (!context) return nullptr;
  // The device owns the context from here on. If Initialize fails, returning destroys the device,
  // and its destructor frees whatever was created so far.
  auto device = std::make_unique<gl::GlDevice>(std::move(context), options);
  if (!device->Initialize(width, height, err)) return nullptr;
  return device;
}

std::unique_ptr<Device> CreateWindowDevice(SDL_Window* window, const DeviceOptions& options,
                                           std::string* error) {
  std::string local;
  std::string* err = error ? error : &local;
  auto context = CreateSdlContext(window, err);
  if (!context) return nullptr;
  int w = 0, h = 0;
  // The size has to be read before the context is moved into the device. A window without any area
  // yet gets a back buffer of 1 x 1, whereas the headless factory refuses a size of zero.
  context->DrawableSize(&w, &h);
  auto device = std::make_unique<gl::GlDevice>(std::move(context), options);
  if (!device->Initialize(static_cast<std::uint32_t>(std::max(w, 1)),
                          static_cast<std::uint32_t>(std::max(h, 1)), err)) {
    return nullptr;
  }
  return device;
}

}  // namespace vistrello::gfx

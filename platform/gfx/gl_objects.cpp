/*
 * Keeps CPU copies of texture levels and buffer contents, hands out pointers into them on a lock,
 * and sends the bytes to OpenGL on unlock. Render targets are the exception: their pixels live on
 * the GPU and get a CPU copy for the length of a lock. The objects share one Core, whose context
 * they make current before they delete their OpenGL names and whose generation tells Default-pool
 * objects that a Reset has outdated them. Program setters merely record values; Prepare then picks
 * or links the variant for a draw, makes it current and uploads the values that variant has not
 * seen yet.
 */
#include "platform/gfx/gl_objects.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/gl_device.h"

namespace vistrello::gfx::gl {
namespace {

// A lock may pass flags of 0, so 0 cannot mean "unlocked" in lockFlags_; a value with all bits set
// stands for that instead.
constexpr std::uint32_t kNotLocked = 0xFFFFFFFFu;
// Texture unit used for uploads, so the units the draws use keep their bindings.
constexpr GLenum kScratchUnit = GL_TEXTURE0 + kMaxSamplers;

// Returns a shader the caller must delete, or 0 with the driver's log in *error. On success *error
// is left as it was.
GLuint CompileShader(GLenum type, const std::string& source, std::string* error) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The driver may report a log length of 0, so at least one zero byte is allocated. Reading the
  // result through c_str() below stops at the terminator, which keeps stray zero bytes out of the
  // message.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  *error = std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
           " program does not compile: " + log.c_str();
  glDeleteShader(shader);
  return 0;
}

GLint Loc(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

// A name the linker dropped or the source never declared yields -1, and OpenGL silently ignores
// glUniform calls on location -1. The texture entries start as 0, a location that can be real, so
// they depend on this lookup to become -1 when absent.
void FindBuiltins(GLuint p, BuiltinLocations* b) {
  b->world = Loc(p, "u_world");
  b->view = Loc(p, "u_view");
  b->projection = Loc(p, "u_projection");
  b->worldView = Loc(p, "u_worldView");
  b->viewProj = Loc(p, "u_viewProj");
  b->worldViewProj = Loc(p, "u_worldViewProj");
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    b->texture[i] = Loc(p, ("u_texture" + std::to_string(i)).c_str());
  }
  b->viewport = Loc(p, "u_viewport");
  b->targetSize = Loc(p, "u_targetSize");
  b->textureFactor = Loc(p, "u_textureFactor");
  b->normalMatrix = Loc(p, "gfx_normalMatrix");
  b->viewportRect = Loc(p, "gfx_viewportRect");
  b->clipAdjust = Loc(p, "gfx_clipAdjust");
  b->windowRows = Loc(p, "gfx_windowRows");
  b->matDiffuse = Loc(p, "gfx_matDiffuse");
  b->matAmbient = Loc(p, "gfx_matAmbient");
  b->matSpecular = Loc(p, "gfx_matSpecular");
  b->matEmissive = Loc(p, "gfx_matEmissive");
  b->matPower = Loc(p, "gfx_matPower");
  b->ambient = Loc(p, "gfx_ambient");
  b->lightDiffuse = Loc(p, "gfx_lightDiffuse");
  b->lightSpecular = Loc(p, "gfx_lightSpecular");
  b->lightAmbient = Loc(p, "gfx_lightAmbient");
  b->lightDirection = Loc(p, "gfx_lightDirection");
  b->lightPosition = Loc(p, "gfx_lightPosition");
  b->lightAttenuation = Loc(p, "gfx_lightAttenuation");
  b->tfactor = Loc(p, "gfx_tfactor");
  b->constant = Loc(p, "gfx_constant");
  b->bumpMatrix = Loc(p, "gfx_bumpMatrix");
  b->bumpLuminance = Loc(p, "gfx_bumpLuminance");
  b->alphaRef = Loc(p, "gfx_alphaRef");
}

// Box filter of one level into the next (2x2 texels, clamped at odd edges).
void BoxDown(const FormatInfo& fi, const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh,
             std::uint8_t* dst, std::uint32_t dw, std::uint32_t dh) {
  // Filtering is done per channel, not per byte: A8R8G8B8 has 4 / 1 = 4 channels, V16U16 has 4 / 2
  // = 2.
  const int channels = fi.bytesPerPixel / fi.channelBytes;
  for (std::uint32_t y = 0; y < dh; ++y) {
    for (std::uint32_t x = 0; x < dw; ++x) {
      // The clamp matters when a side is already 1 texel: with sw = 1 both columns are 0 and the
      // texel counts twice. With sw = 5 and dw = 2, x = 1 reads columns 2 and 3, so column 4 adds
      // nothing to the result.
      const std::uint32_t x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
      const std::uint32_t y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
      const std::uint32_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) {
          const std::uint8_t* p =
              src + (static_cast<std::size_t>(ys[k]) * sw + xs[k]) * fi.bytesPerPixel +
              c * fi.channelBytes;
          if (fi.channelBytes == 2) {
            // Copied through memcpy because the source is a plain byte array, which must not be
            // read through an int16_t pointer.
            std::int16_t v;
            std::memcpy(&v, p, 2);
            sum += v;
          } else {
            // Signed bytes are widened with their sign, so 0xFF counts as -1 and not as 255.
            sum += fi.isSigned ? static_cast<int>(static_cast<std::int8_t>(*p)) : *p;
          }
        }
        // Rounds to nearest with halves away from zero. Integer division truncates toward zero, so
        // the bias needs the sign of the sum: 6 gives 8 / 4 = 2 and -6 gives -8 / 4 = -2. The
        // average stays within the range of its inputs, so the narrowing casts below lose nothing.
        const int avg = (sum + (sum >= 0 ? 2 : -2)) / 4;
        std::uint8_t* q =
            dst + (static_cast<std::size_t>(y) * dw + x) * fi.bytesPerPixel + c * fi.channelBytes;
        if (fi.channelBytes == 2) {
          const std::int16_t v = static_cast<std::int16_t>(avg);
          std::memcpy(q, &v, 2);
        } else {
          *q = static_cast<std::uint8_t>(avg);
        }
      }
    }
  }
}

}  // namespace

// Maps a format to its OpenGL storage, its upload layout and the swizzle that makes sampling
// return the expected channels. For a format not listed it returns false and leaves *info alone.
// The texture methods here ignore the result, so a GlTexture must be created with a listed format.
bool GetFormatInfo(Format f, FormatInfo* info) {
  FormatInfo i;
  switch (f) {
    case Format::A8R8G8B8:
      // Texel bytes lie in memory as B, G, R, A, hence GL_BGRA for the upload although the storage
      // is RGBA.
      i = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, 4, 1, false};
      break;
    case Format::X8R8G8B8:
      // The fourth byte is uploaded like any other, but the swizzle replaces it with 1, so its
      // content never reaches a shader. Opaque relies on this GL_ONE too.
      i = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, 4, 1, false};
      break;
    case Format::A8:
      // Colour reads 0, as on Direct3D 9 hardware.
      i = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}, 1, 1, false};
      break;
    case Format::L8:
      i = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}, 1, 1, false};
      break;
    case Format::V8U8:
      // Signed U, V; the missing third channel and alpha read 1. SNORM gives
      // value/127 with -128 clamped to -1, as Direct3D 9 does.
      i = {GL_RG8_SNORM, GL_RG, GL_BYTE, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}, 2, 1, true};
      break;
    case Format::V16U16:
      i = {GL_RG16_SNORM, GL_RG, GL_SHORT, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}, 4, 2, true};
      break;
    default:
      return false;
  }
  *info = i;
  return true;
}

// On success the caller owns the program, and the new program is left as the current one. On any
// failure the shaders and program made so far are deleted and result.program stays 0.
LinkedProgram LinkProgram(const std::string& vertexSource, const std::string& fragmentSource,
                          std::string* error) {
  LinkedProgram result;
  GLuint vs = CompileShader(GL_VERTEX_SHADER, vertexSource, error);
  if (!vs) return result;
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragmentSource, error);
  if (!fs) {
    glDeleteShader(vs);
    return result;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  // Attribute locations take effect at link time, so they must be bound before glLinkProgram.
  // Fixed slots let one vertex layout serve every program: 0 to 3 here, then texture coordinates
  // from 4 on, so a_texcoord2 sits at 6.
  glBindAttribLocation(p, 0, "a_position");
  glBindAttribLocation(p, 1, "a_normal");
  glBindAttribLocation(p, 2, "a_diffuse");
  glBindAttribLocation(p, 3, "a_specular");
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    glBindAttribLocation(p, 4 + i, ("a_texcoord" + std::to_string(i)).c_str());
  }
  glBindFragDataLocation(p, 0, "fragColor");
  glLinkProgram(p);
  // An attached shader is only marked for deletion and goes away together with the program, so
  // this is correct whether or not the link succeeded.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(p, length, nullptr, log.data());
    *error = std::string("programs do not link: ") + log.c_str();
    glDeleteProgram(p);
    return result;
  }
  result.program = p;
  FindBuiltins(p, &result.builtins);
  GLint count = 0;
  glGetProgramiv(p, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256];
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(p, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
    std::string n(name, static_cast<std::size_t>(length));
    // Drivers report an array under the name of its first element, so "u_bones[0]" is stored as
    // "u_bones", the name callers pass to the setters. Looking up the bare name still gives the
    // location of element 0.
    if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
    UniformInfo info;
    info.location = glGetUniformLocation(p, n.c_str());
    info.type = type;
    info.size = size;
    result.uniforms.emplace(std::move(n), info);
  }
  // Fixed-function samplers sit on the unit of their stage.
  glUseProgram(p);
  // glUniform1i writes to the current program, which is why the program was made current first.
  // Sampler units are program state, so setting them once per link is enough.
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    GLint loc = Loc(p, ("gfx_stage" + std::to_string(i)).c_str());
    if (loc >= 0) glUniform1i(loc, static_cast<GLint>(i));
  }
  return result;
}

// ----------------------------------------------------------------------------
// Surfaces

GlSurface::GlSurface(std::shared_ptr<GlTexture> texture, std::uint32_t level)
    : kind_(Kind::TextureLevel), texture_(std::move(texture)), level_(level) {}

// Takes over the renderbuffer name and deletes it in the destructor. The generation is read
// through core_ because the parameter has been moved from by then.
GlSurface::GlSurface(std::shared_ptr<Core> core, GLuint renderbuffer, std::uint32_t width,
                     std::uint32_t height, Format format)
    : kind_(Kind::DepthStencil),
      core_(std::move(core)),
      renderbuffer_(renderbuffer),
      width_(width),
      height_(height),
      format_(format),
      generation_(core_->generation) {}

// A texture-level surface owns no OpenGL object and just drops its reference to the texture. For a
// renderbuffer the device is told before the delete, since OpenGL may hand out the same name
// again. Once the core has lost its context, nothing is called.
GlSurface::~GlSurface() {
  if (kind_ == Kind::DepthStencil && core_ && core_->MakeCurrent()) {
    if (core_->device) core_->device->ForgetRenderbuffer(renderbuffer_);
    glDeleteRenderbuffers(1, &renderbuffer_);
  }
}

// A level lives and dies with its texture, so a level of a texture outside the Default pool
// survives a Reset. A depth-stencil surface has no such exception and is dead after any change of
// generation.
bool GlSurface::Alive() const {
  if (kind_ == Kind::TextureLevel) return texture_->Alive();
  return core_->context && core_->generation == generation_;
}

bool GlSurface::OwnedBy(const Core* core) const {
  return kind_ == Kind::TextureLevel ? texture_->OwnedBy(core) : core_.get() == core;
}

std::uint32_t GlSurface::Width() const {
  return kind_ == Kind::TextureLevel ? texture_->LevelWidth(level_) : width_;
}
std::uint32_t GlSurface::Height() const {
  return kind_ == Kind::TextureLevel ? texture_->LevelHeight(level_) : height_;
}
Format GlSurface::format() const {
  return kind_ == Kind::TextureLevel ? texture_->Format() : format_;
}

SurfaceDesc GlSurface::GetDesc() const {
  if (kind_ == Kind::TextureLevel) return texture_->GetLevelDesc(level_);
  SurfaceDesc d;
  d.format = format_;
  d.usage = Usage::DepthStencil;
  d.pool = Pool::Default;
  d.width = width_;
  d.height = height_;
  return d;
}

// ----------------------------------------------------------------------------
// Textures

GlTexture::GlTexture(std::shared_ptr<Core> core, GLuint name, std::uint32_t width,
                     std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                     gfx::Format format, gfx::Pool pool)
    : core_(std::move(core)),
      name_(name),
      width_(width),
      height_(height),
      levels_(levels),
      usage_(usage),
      format_(format),
      pool_(pool),
      generation_(core_->generation),
      shadow_(levels),
      lockFlags_(levels, kNotLocked),
      surfaces_(levels),
      levelOpaque_(levels, 0) {
  // Every level gets a zeroed, tightly packed CPU copy up front: a 5x3 A8R8G8B8 texture takes 60
  // bytes for level 0 and 2 * 1 * 4 = 8 for level 1. Render targets get none until they are
  // locked.
  FormatInfo fi;
  GetFormatInfo(format_, &fi);
  if (!IsRenderTarget()) {
    for (std::uint32_t l = 0; l < levels_; ++l) {
      shadow_[l].assign(static_cast<std::size_t>(LevelWidth(l)) * LevelHeight(l) *
                            static_cast<std::size_t>(fi.bytesPerPixel),
                        0);
    }
  }
}

// The texture can outlive its device. In that case MakeCurrent fails and the name is left alone.
GlTexture::~GlTexture() {
  if (core_->MakeCurrent()) {
    if (core_->device) core_->device->ForgetTexture(name_);
    glDeleteTextures(1, &name_);
  }
}

// Textures outside the Default pool ignore the generation and need just a live context.
bool GlTexture::Alive() const {
  return core_->context && (pool_ != gfx::Pool::Default || generation_ == core_->generation);
}

std::uint32_t GlTexture::LevelWidth(std::uint32_t level) const {
  // Shifting a 32-bit value by 32 or more is undefined, so such levels return 1 directly.
  // Otherwise each level halves, rounds down and stops at 1: a width of 5 gives 5, 2, 1, 1.
  return level >= 32 ? 1 : std::max(1u, width_ >> level);
}
std::uint32_t GlTexture::LevelHeight(std::uint32_t level) const {
  return level >= 32 ? 1 : std::max(1u, height_ >> level);
}

SurfaceDesc GlTexture::GetLevelDesc(std::uint32_t level) const {
  SurfaceDesc d;
  // A level out of range yields a default SurfaceDesc, not an error.
  if (level >= levels_) return d;
  d.format = format_;
  d.usage = usage_;
  d.pool = pool_;
  d.width = LevelWidth(level);
  d.height = LevelHeight(level);
  return d;
}

// Locks a whole level and returns a default LockedRect on failure. Each level holds at most one
// lock, but different levels may be locked together. The pointer leads into shadow_, so for a
// render target it dies at UnlockRect, which frees that copy.
LockedRect GlTexture::LockRect(std::uint32_t level, std::uint32_t flags) {
  LockedRect r;
  if (level >= levels_ || lockFlags_[level] != kNotLocked || !Alive()) return r;
  FormatInfo fi;
  GetFormatInfo(format_, &fi);
  const std::uint32_t w = LevelWidth(level), h = LevelHeight(level);
  if (IsRenderTarget()) {
    // Render targets live on the GPU; a lock reads the current contents back.
    if (!core_->MakeCurrent() || !core_->device) return r;
    shadow_[level].resize(static_cast<std::size_t>(w) * h * fi.bytesPerPixel);
    if (!core_->device->ReadTextureLevel(this, level, GL_BGRA, shadow_[level].data())) return r;
  }
  // Recorded only after everything that can fail, so a failed readback does not leave the level
  // locked.
  lockFlags_[level] = flags;
  r.bits = shadow_[level].data();
  // Rows have no padding: a 5-texel L8 row has a pitch of 5. UploadLevel reads the bytes with the
  // same layout.
  r.pitch = static_cast<int>(w) * fi.bytesPerPixel;
  return r;
}

Result GlTexture::UnlockRect(std::uint32_t level) {
  if (level >= levels_ || lockFlags_[level] == kNotLocked) return Result::InvalidCall;
  const std::uint32_t flags = lockFlags_[level];
  // The lock ends even if the upload below is skipped because the texture is dead or the context
  // is unavailable; the call still returns Ok.
  lockFlags_[level] = kNotLocked;
  if (!(flags & Lock::ReadOnly) && Alive() && core_->MakeCurrent()) UploadLevel(level);
  // Must follow the upload, which reads these bytes. The swap releases the memory, whereas clear()
  // would keep the capacity.
  if (IsRenderTarget()) std::vector<std::uint8_t>().swap(shadow_[level]);
  return Result::Ok;
}

// Sends the whole level, whatever part was changed, into storage that must already exist, as
// glTexSubImage2D allocates none. Leaves the scratch unit active with no 2D texture bound to it,
// so code that binds textures later must select its own unit.
void GlTexture::UploadLevel(std::uint32_t level) {
  FormatInfo fi;
  GetFormatInfo(format_, &fi);
  if (shadow_[level].empty()) return;
  glActiveTexture(kScratchUnit);
  glBindTexture(GL_TEXTURE_2D, name_);
  // The default alignment of 4 would expect a 5-byte L8 row to take 8 bytes and shear the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0,
                  static_cast<GLsizei>(LevelWidth(level)), static_cast<GLsizei>(LevelHeight(level)),
                  fi.format, fi.type, shadow_[level].data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Whether the level's alpha is 1 everywhere lets draws that blend by source
  // alpha skip the blend. The scan stops at the first translucent texel.
  bool opaque = fi.swizzle[3] == GL_ONE;
  // Only A8R8G8B8 is scanned, where alpha is every fourth byte starting at index 3. A8 has alpha
  // but no scan, so it always counts as translucent, which costs a blend but never a wrong
  // picture.
  if (!opaque && format_ == gfx::Format::A8R8G8B8) {
    const std::vector<std::uint8_t>& bytes = shadow_[level];
    opaque = true;
    for (std::size_t i = 3; i < bytes.size(); i += 4) {
      if (bytes[i] != 0xFF) {
        opaque = false;
        break;
      }
    }
  }
  levelOpaque_[level] = opaque ? 1 : 0;
}

bool GlTexture::Opaque() const {
  FormatInfo fi;
  GetFormatInfo(format_, &fi);
  if (fi.swizzle[3] == GL_ONE) return true;
  if (IsRenderTarget()) return false;
  // Flags start at 0, so a level that was never uploaded makes the answer false even when level 0
  // is fully opaque.
  for (std::uint8_t o : levelOpaque_) {
    if (!o) return false;
  }
  return true;
}

// Returns the same surface object for a level as long as someone holds it. The texture keeps just
// a weak reference because the surface holds a strong one back; two strong ones would keep both
// alive forever. The texture must itself be owned by a shared_ptr for shared_from_this to work.
std::shared_ptr<Surface> GlTexture::GetSurfaceLevel(std::uint32_t level) {
  if (level >= levels_) return nullptr;
  if (auto s = surfaces_[level].lock()) return s;
  auto s = std::make_shared<GlSurface>(shared_from_this(), level);
  surfaces_[level] = s;
  return s;
}

void GlTexture::GenerateMipSubLevels() {
  if (levels_ < 2 || !Alive() || !core_->MakeCurrent()) return;
  // A render target's current pixels are on the GPU, so the driver filters them there.
  if (IsRenderTarget()) {
    glActiveTexture(kScratchUnit);
    glBindTexture(GL_TEXTURE_2D, name_);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  FormatInfo fi;
  GetFormatInfo(format_, &fi);
  // Levels must be built in ascending order, since each is filtered from the one just computed.
  // Whatever the CPU copies of levels 1 and up held before is overwritten.
  for (std::uint32_t l = 1; l < levels_; ++l) {
    BoxDown(fi, shadow_[l - 1].data(), LevelWidth(l - 1), LevelHeight(l - 1), shadow_[l].data(),
            LevelWidth(l), LevelHeight(l));
    UploadLevel(l);
  }
}

// ----------------------------------------------------------------------------
// Buffers

GlBufferStore::GlBufferStore(std::shared_ptr<Core> core, GLuint name, std::uint32_t size,
                             std::uint32_t usage, Pool pool)
    : core_(std::move(core)),
      name_(name),
      data_(size, 0),
      usage_(usage),
      pool_(pool),
      generation_(core_->generation) {}

GlBufferStore::~GlBufferStore() {
  if (core_->MakeCurrent()) glDeleteBuffers(1, &name_);
}

bool GlBufferStore::Alive() const {
  return core_->context && (pool_ != Pool::Default || generation_ == core_->generation);
}

// Hands out a pointer into the CPU copy; a size of 0 means everything from offset to the end. One
// lock may be open at a time. When a non-null data pointer is given, *data is null on every
// failure.
Result GlBufferStore::Lock(std::uint32_t offset, std::uint32_t size, void** data,
                           std::uint32_t flags) {
  if (!data) return Result::InvalidCall;
  *data = nullptr;
  if (locked_ || !Alive()) return Result::InvalidCall;
  // The sums are done in 64 bits so they cannot wrap: offset 16 with size 0xFFFFFFF8 would come
  // out as 8 in 32 bits and pass the check. An offset equal to the total with size 0 is accepted
  // as an empty lock.
  const std::uint64_t total = data_.size();
  if (offset > total) return Result::InvalidCall;
  const std::uint64_t length = size == 0 ? total - offset : size;
  if (offset + length > total) return Result::InvalidCall;
  locked_ = true;
  lockOffset_ = offset;
  lockSize_ = static_cast<std::uint32_t>(length);
  lockFlags_ = flags;
  *data = data_.data() + offset;
  return Result::Ok;
}

Result GlBufferStore::Unlock() {
  if (!locked_) return Result::InvalidCall;
  locked_ = false;
  if (lockFlags_ & Lock::ReadOnly) return Result::Ok;
  // Counted before the checks that can skip the upload, because the CPU copy may have changed
  // regardless and IndexRange caches its results by this number.
  ++version_;
  if (!Alive() || !core_->MakeCurrent() || lockSize_ == 0) return Result::Ok;
  // The copy target is not used by draws, so the vertex and index buffer bindings stay as they
  // are.
  glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
  if (lockOffset_ == 0 && lockSize_ == data_.size()) {
    // A whole rewrite orphans the old storage so the GPU never waits on it.
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(data_.size()), data_.data(),
                 (usage_ & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  } else {
    glBufferSubData(GL_COPY_WRITE_BUFFER, lockOffset_, lockSize_, data_.data() + lockOffset_);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  return Result::Ok;
}

// Scans 16-bit indices in the CPU copy, with start and count given in indices, not bytes. The
// range must lie inside the buffer, as nothing here checks it. Indices 4, 9, 7 give 4 and 9; a
// count of 0 gives 0 and 0.
void GlIndexBuffer::IndexRange(std::uint32_t start, std::uint32_t count, std::uint32_t* lo,
                               std::uint32_t* hi) {
  // The cached version starts at the largest 64-bit value, which no store reaches in practice, so
  // the first call always scans. Writes through a lock become visible here once Unlock has raised
  // the version.
  if (store_.version() != cachedVersion_ || start != cachedStart_ || count != cachedCount_) {
    const std::uint8_t* bytes = store_.data() + static_cast<std::size_t>(start) * 2;
    std::uint32_t mn = 0xFFFFFFFFu, mx = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint16_t v;
      std::memcpy(&v, bytes + 2 * static_cast<std::size_t>(i), 2);
      mn = std::min<std::uint32_t>(mn, v);
      mx = std::max<std::uint32_t>(mx, v);
    }
    cachedVersion_ = store_.version();
    cachedStart_ = start;
    cachedCount_ = count;
    cachedLo_ = count ? mn : 0;
    cachedHi_ = mx;
  }
  *lo = cachedLo_;
  *hi = cachedHi_;
}

// ----------------------------------------------------------------------------
// Programs

GlProgram::GlProgram(std::shared_ptr<Core> core, std::string vertexSource,
                     std::string fragmentSource, LinkedProgram reflection)
    : core_(std::move(core)),
      vertexSource_(std::move(vertexSource)),
      fragmentSource_(std::move(fragmentSource)),
      reflection_(reflection.uniforms) {
  // The program linked for reflection serves as the first variant.
  Variant v;
  // The initializer list has already copied the uniforms into reflection_, so the rest can be
  // moved from here.
  v.linked = std::move(reflection);
  // "custom" is the key Prepare looks up when there is a vertex source, so that program is not
  // linked a second time. Without one, Prepare looks up the caller's fixed-function key instead.
  variants_.emplace(vertexSource_.empty() ? std::string("reflection") : std::string("custom"),
                    std::move(v));
}

// Variants that failed to link hold program 0 and have nothing to delete.
GlProgram::~GlProgram() {
  if (!core_->MakeCurrent()) return;
  for (auto& [key, v] : variants_) {
    if (v.linked.program) {
      if (core_->device) core_->device->ForgetProgram(v.linked.program);
      glDeleteProgram(v.linked.program);
    }
  }
}

bool GlProgram::HasUniform(std::string_view name) const {
  return reflection_.count(std::string(name)) != 0;
}

// Records a value without touching OpenGL, so no context is needed. Names missing from the
// reflected program are refused, but the type is not checked; Upload converts to what the uniform
// declares. The version rises even for an equal value, which makes each variant upload again at
// its next Prepare.
bool GlProgram::Store(std::string_view name, Value value) {
  auto it = reflection_.find(std::string(name));
  if (it == reflection_.end()) return false;
  values_[it->first] = std::move(value);
  ++version_;
  return true;
}

bool GlProgram::SetFloat(std::string_view name, float value) {
  Value v;
  v.floats = {value};
  return Store(name, std::move(v));
}

bool GlProgram::SetFloatArray(std::string_view name, const float* values, std::size_t count) {
  // A null pointer is accepted only together with a count of 0.
  if (!values && count) return false;
  Value v;
  v.floats.assign(values, values + count);
  return Store(name, std::move(v));
}

bool GlProgram::SetVector(std::string_view name, const D3DXVECTOR4& value) {
  Value v;
  v.floats = {value.x, value.y, value.z, value.w};
  return Store(name, std::move(v));
}

bool GlProgram::SetVectorArray(std::string_view name, const D3DXVECTOR4* values,
                               std::size_t count) {
  if (!values && count) return false;
  Value v;
  for (std::size_t i = 0; i < count; ++i) {
    v.floats.insert(v.floats.end(), {values[i].x, values[i].y, values[i].z, values[i].w});
  }
  return Store(name, std::move(v));
}

bool GlProgram::SetMatrix(std::string_view name, const D3DXMATRIX& value) {
  Value v;
  v.floats.assign(&value.m[0][0], &value.m[0][0] + 16);
  return Store(name, std::move(v));
}

bool GlProgram::SetInt(std::string_view name, int value) {
  Value v;
  v.isInt = true;
  v.ints = {value};
  return Store(name, std::move(v));
}

bool GlProgram::SetSampler(std::string_view name, std::uint32_t stage) {
  // Valid units end at kMaxSamplers - 1; the next one is the scratch unit, whose binding every
  // texture upload replaces.
  if (stage >= kMaxSamplers) return false;
  return SetInt(name, static_cast<int>(stage));
}

// Call with the context current. The returned pointer stays valid for the life of the GlProgram,
// because variants are never erased and an unordered_map does not move its elements when it grows.
// ffSource runs only when a fixed-function key is seen for the first time.
const LinkedProgram* GlProgram::Prepare(const std::string& ffKey,
                                        const std::function<std::string()>& ffSource) {
  const std::string key = vertexSource_.empty() ? ffKey : std::string("custom");
  auto it = variants_.find(key);
  if (it == variants_.end()) {
    std::string error;
    Variant v;
    v.linked =
        LinkProgram(vertexSource_.empty() ? ffSource() : vertexSource_, fragmentSource_, &error);
    // A failure is stored like a success, so a broken combination returns null on later draws
    // without compiling again.
    v.failed = v.linked.program == 0;
    it = variants_.emplace(key, std::move(v)).first;
  }
  if (it->second.failed) return nullptr;
  glUseProgram(it->second.linked.program);
  // Uniform values belong to each linked program, so every variant tracks the version it last
  // received. After a value changes from version 4 to 5, variants A and B each upload once, when
  // each is next prepared.
  if (it->second.uploadedVersion != version_) Upload(&it->second);
  return &it->second.linked;
}

void GlProgram::Upload(Variant* variant) {
  for (const auto& [name, value] : values_) {
    // A variant may lack a uniform the reflected program had, since the linker drops those that
    // its own vertex stage leaves unused.
    auto u = variant->linked.uniforms.find(name);
    if (u == variant->linked.uniforms.end() || u->second.location < 0) continue;
    const UniformInfo& info = u->second;
    std::vector<float> f = value.floats;
    // Lets a value set with SetInt feed a float uniform.
    if (value.isInt) f.assign(value.ints.begin(), value.ints.end());
    auto count = [&](std::size_t per) {
      if (f.size() < per) f.resize(per, 0.0f);
      // Counts whole elements and caps them at the declared array size: 10 floats for a vec4 array
      // make 2 elements, and the last 2 floats are ignored. A D3DXVECTOR4 given to a vec3 makes 1
      // element and loses its w.
      return static_cast<GLsizei>(std::min<std::size_t>(f.size() / per, info.size));
    };
    switch (info.type) {
      case GL_FLOAT:
        glUniform1fv(info.location, count(1), f.data());
        break;
      case GL_FLOAT_VEC2:
        glUniform2fv(info.location, count(2), f.data());
        break;
      case GL_FLOAT_VEC3:
        glUniform3fv(info.location, count(3), f.data());
        break;
      case GL_FLOAT_VEC4:
        glUniform4fv(info.location, count(4), f.data());
        break;
      case GL_FLOAT_MAT4:
        // Row-major D3DX layout uploaded transposed: GLSL `v * M` is D3DX's v * M.
        glUniformMatrix4fv(info.location, count(16), GL_TRUE, f.data());
        break;
      case GL_INT:
      case GL_BOOL:
      case GL_SAMPLER_2D:
      case GL_SAMPLER_3D:
      case GL_SAMPLER_CUBE: {
        std::vector<GLint> ints;
        if (value.isInt) {
          ints = value.ints;
        } else {
          // Fractions are cut toward zero, so 1.9 becomes 1.
          for (float x : value.floats) ints.push_back(static_cast<GLint>(x));
        }
        if (ints.empty()) ints.push_back(0);
        glUniform1iv(info.location,
                     static_cast<GLsizei>(std::min<std::size_t>(ints.size(), info.size)),
                     ints.data());
        break;
      }
      // Uniforms of other types, such as mat3, are left untouched although Store accepted the
      // value.
      default:
        break;
    }
  }
  variant->uploadedVersion = version_;
}

}  // namespace vistrello::gfx::gl

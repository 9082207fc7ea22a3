// Objects of the OpenGL backend: textures, surfaces, buffers and programs, and
// the core they share with their device. Internal to platform/gfx.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/gl_context.h"

namespace vistrello::gfx::gl {

class GlDevice;

// What a device shares with the objects it created. When the device goes away
// `device` and `context` become null and the objects stop touching OpenGL.
struct Core {
  GlContext* context = nullptr;
  GlDevice* device = nullptr;
  // Bumped by every Reset: Default-pool objects of an older generation are dead.
  std::uint64_t generation = 0;
  bool MakeCurrent() const { return context && context->MakeCurrent(); }
};

struct FormatInfo {
  GLenum internalFormat = 0;
  GLenum format = 0;
  GLenum type = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  int bytesPerPixel = 0;
  int channelBytes = 1;  // 1 or 2
  bool isSigned = false;
};
// False for formats textures cannot have.
bool GetFormatInfo(Format f, FormatInfo* info);

// Uniform of a linked program, as the driver reports it.
struct UniformInfo {
  GLint location = -1;
  GLenum type = 0;
  GLint size = 0;
};

// Locations of the uniforms the device feeds on every draw (-1 when absent).
struct BuiltinLocations {
  GLint world = -1, view = -1, projection = -1, worldView = -1, viewProj = -1, worldViewProj = -1;
  GLint texture[kMaxTextureStages] = {};
  GLint viewport = -1, targetSize = -1, textureFactor = -1;
  GLint normalMatrix = -1, viewportRect = -1, clipAdjust = -1, windowRows = -1;
  GLint matDiffuse = -1, matAmbient = -1, matSpecular = -1, matEmissive = -1, matPower = -1;
  GLint ambient = -1, lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1, lightDirection = -1,
        lightPosition = -1, lightAttenuation = -1;
  GLint tfactor = -1, constant = -1, bumpMatrix = -1, bumpLuminance = -1, alphaRef = -1;
};

struct LinkedProgram {
  GLuint program = 0;
  BuiltinLocations builtins;
  std::unordered_map<std::string, UniformInfo> uniforms;  // names without "[0]"
};

// Compiles and links; on failure returns a program of 0 and the log in *error.
LinkedProgram LinkProgram(const std::string& vertexSource, const std::string& fragmentSource,
                          std::string* error);

class GlTexture;

class GlSurface final : public Surface {
 public:
  enum class Kind { TextureLevel, DepthStencil };
  // A level of a texture (render targets and the back buffer).
  GlSurface(std::shared_ptr<GlTexture> texture, std::uint32_t level);
  // A depth-stencil renderbuffer.
  GlSurface(std::shared_ptr<Core> core, GLuint renderbuffer, std::uint32_t width,
            std::uint32_t height, Format format);
  ~GlSurface() override;
  SurfaceDesc GetDesc() const override;

  Kind kind() const { return kind_; }
  GlTexture* texture() const { return texture_.get(); }
  std::uint32_t level() const { return level_; }
  GLuint renderbuffer() const { return renderbuffer_; }
  bool Alive() const;
  bool OwnedBy(const Core* core) const;
  std::uint32_t Width() const;
  std::uint32_t Height() const;
  gfx::Format format() const;

 private:
  Kind kind_;
  std::shared_ptr<GlTexture> texture_;
  std::uint32_t level_ = 0;
  std::shared_ptr<Core> core_;  // depth-stencil only
  GLuint renderbuffer_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  Format format_ = Format::Unknown;
  std::uint64_t generation_ = 0;
};

class GlTexture final : public Texture, public std::enable_shared_from_this<GlTexture> {
 public:
  GlTexture(std::shared_ptr<Core> core, GLuint name, std::uint32_t width, std::uint32_t height,
            std::uint32_t levels, std::uint32_t usage, gfx::Format format, gfx::Pool pool);
  ~GlTexture() override;

  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  std::uint32_t Levels() const override { return levels_; }
  std::uint32_t Usage() const override { return usage_; }
  gfx::Pool Pool() const override { return pool_; }
  gfx::Format Format() const override { return format_; }
  SurfaceDesc GetLevelDesc(std::uint32_t level) const override;
  LockedRect LockRect(std::uint32_t level, std::uint32_t flags) override;
  Result UnlockRect(std::uint32_t level) override;
  std::shared_ptr<Surface> GetSurfaceLevel(std::uint32_t level) override;
  void GenerateMipSubLevels() override;

  GLuint name() const { return name_; }
  bool IsRenderTarget() const { return (usage_ & Usage::RenderTarget) != 0; }
  bool Alive() const;
  bool OwnedBy(const Core* core) const { return core_.get() == core; }
  Core* core() const { return core_.get(); }
  std::uint32_t LevelWidth(std::uint32_t level) const;
  std::uint32_t LevelHeight(std::uint32_t level) const;
  // CPU copy of a level (empty for render targets that were never locked).
  const std::vector<std::uint8_t>& Shadow(std::uint32_t level) const { return shadow_[level]; }
  // Sends a level's CPU copy to OpenGL. The context must be current.
  void UploadLevel(std::uint32_t level);
  // True when every texel of every level reads alpha 1 as OpenGL holds it now
  // (formats without alpha, or alpha bytes all 255 in what was uploaded). Render
  // targets are drawn on the GPU, so only their formats without alpha count.
  bool Opaque() const;

 private:
  std::shared_ptr<Core> core_;
  GLuint name_;
  std::uint32_t width_, height_, levels_, usage_;
  gfx::Format format_;
  gfx::Pool pool_;
  std::uint64_t generation_;
  std::vector<std::vector<std::uint8_t>> shadow_;
  std::vector<std::uint32_t> lockFlags_;  // per level; kNotLocked when unlocked
  std::vector<std::weak_ptr<GlSurface>> surfaces_;
  std::vector<std::uint8_t> levelOpaque_;  // per level, as last uploaded
};

// Vertex and index buffers: a CPU copy that Lock hands out, sent to OpenGL on Unlock.
class GlBufferStore {
 public:
  GlBufferStore(std::shared_ptr<Core> core, GLuint name, std::uint32_t size, std::uint32_t usage,
                Pool pool);
  ~GlBufferStore();
  Result Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags);
  Result Unlock();
  bool Alive() const;
  bool OwnedBy(const Core* core) const { return core_.get() == core; }
  GLuint name() const { return name_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(data_.size()); }
  const std::uint8_t* data() const { return data_.data(); }
  std::uint64_t version() const { return version_; }
  std::uint32_t usage() const { return usage_; }
  Pool pool() const { return pool_; }

 private:
  std::shared_ptr<Core> core_;
  GLuint name_;
  std::vector<std::uint8_t> data_;
  std::uint32_t usage_;
  Pool pool_;
  std::uint64_t generation_;
  bool locked_ = false;
  std::uint32_t lockOffset_ = 0, lockSize_ = 0, lockFlags_ = 0;
  std::uint64_t version_ = 0;
};

class GlVertexBuffer final : public VertexBuffer {
 public:
  GlVertexBuffer(std::shared_ptr<Core> core, GLuint name, std::uint32_t size, std::uint32_t usage,
                 std::uint32_t fvf, gfx::Pool pool)
      : store_(std::move(core), name, size, usage, pool), fvf_(fvf) {}
  using VertexBuffer::Lock;
  std::uint32_t Size() const override { return store_.size(); }
  std::uint32_t Usage() const override { return store_.usage(); }
  std::uint32_t Fvf() const override { return fvf_; }
  gfx::Pool Pool() const override { return store_.pool(); }
  Result Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) override {
    return store_.Lock(offset, size, data, flags);
  }
  Result Unlock() override { return store_.Unlock(); }
  GlBufferStore& store() { return store_; }

 private:
  GlBufferStore store_;
  std::uint32_t fvf_;
};

class GlIndexBuffer final : public IndexBuffer {
 public:
  GlIndexBuffer(std::shared_ptr<Core> core, GLuint name, std::uint32_t size, std::uint32_t usage,
                gfx::Pool pool)
      : store_(std::move(core), name, size, usage, pool) {}
  using IndexBuffer::Lock;
  std::uint32_t Size() const override { return store_.size(); }
  std::uint32_t Usage() const override { return store_.usage(); }
  gfx::Pool Pool() const override { return store_.pool(); }
  Result Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) override {
    return store_.Lock(offset, size, data, flags);
  }
  Result Unlock() override { return store_.Unlock(); }
  GlBufferStore& store() { return store_; }

  // Smallest and largest index in [start, start+count), cached for the last range asked.
  void IndexRange(std::uint32_t start, std::uint32_t count, std::uint32_t* lo, std::uint32_t* hi);

 private:
  GlBufferStore store_;
  std::uint32_t cachedStart_ = 0, cachedCount_ = 0, cachedLo_ = 0, cachedHi_ = 0;
  std::uint64_t cachedVersion_ = ~0ull;
};

class GlProgram final : public Program {
 public:
  GlProgram(std::shared_ptr<Core> core, std::string vertexSource, std::string fragmentSource,
            LinkedProgram reflection);
  ~GlProgram() override;

  bool HasUniform(std::string_view name) const override;
  bool SetFloat(std::string_view name, float value) override;
  bool SetFloatArray(std::string_view name, const float* values, std::size_t count) override;
  bool SetVector(std::string_view name, const D3DXVECTOR4& value) override;
  bool SetVectorArray(std::string_view name, const D3DXVECTOR4* values, std::size_t count) override;
  bool SetMatrix(std::string_view name, const D3DXMATRIX& value) override;
  bool SetInt(std::string_view name, int value) override;
  bool SetSampler(std::string_view name, std::uint32_t stage) override;

  bool HasVertexProgram() const { return !vertexSource_.empty(); }
  bool OwnedBy(const Core* core) const { return core_.get() == core; }
  // The linked program for a vertex stage (the custom one when there is one,
  // else the fixed-function one of `ffKey`/`ffSource`), with the stored values
  // uploaded. Returns null when linking fails.
  const LinkedProgram* Prepare(const std::string& ffKey,
                               const std::function<std::string()>& ffSource);

 private:
  struct Value {
    std::vector<float> floats;
    std::vector<int> ints;
    bool isInt = false;
  };
  struct Variant {
    LinkedProgram linked;
    std::uint64_t uploadedVersion = 0;
    bool failed = false;
  };
  bool Store(std::string_view name, Value value);
  void Upload(Variant* variant);

  std::shared_ptr<Core> core_;
  std::string vertexSource_;  // full source, empty when the fixed-function stage is used
  std::string fragmentSource_;
  std::unordered_map<std::string, UniformInfo> reflection_;
  std::unordered_map<std::string, Value> values_;
  std::unordered_map<std::string, Variant> variants_;
  std::uint64_t version_ = 1;
};

}  // namespace vistrello::gfx::gl

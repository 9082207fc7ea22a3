// The OpenGL 3.3 core device. Internal to platform/gfx; everything else uses
// device.h.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/ff_shader.h"
#include "platform/gfx/gl_context.h"
#include "platform/gfx/gl_objects.h"

namespace vistrello::gfx::gl {

class GlDevice final : public Device {
 public:
  // Takes ownership of the context. The back buffer and depth buffer are left to Initialize, which
  // can report failure through its result and *error.
  GlDevice(std::unique_ptr<GlContext> context, const DeviceOptions& options);
  ~GlDevice() override;
  // Creates the back buffer and depth buffer; false (with *error) on failure.
  bool Initialize(std::uint32_t width, std::uint32_t height, std::string* error);

  Result BeginScene() override;
  Result EndScene() override;
  Result Present() override;
  Result Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) override;

  Result SetRenderState(RenderState state, std::uint32_t value) override;
  std::uint32_t GetRenderState(RenderState state) const override;
  Result SetTextureStageState(std::uint32_t stage, TextureStageState state,
                              std::uint32_t value) override;
  std::uint32_t GetTextureStageState(std::uint32_t stage, TextureStageState state) const override;
  Result SetSamplerState(std::uint32_t sampler, SamplerState state, std::uint32_t value) override;
  std::uint32_t GetSamplerState(std::uint32_t sampler, SamplerState state) const override;
  Result SetTransform(TransformState state, const D3DXMATRIX& matrix) override;
  D3DXMATRIX GetTransform(TransformState state) const override;
  Result SetLight(std::uint32_t index, const Light& light) override;
  Result LightEnable(std::uint32_t index, bool enable) override;
  Result SetMaterial(const Material& material) override;
  Result SetTexture(std::uint32_t stage, std::shared_ptr<Texture> texture) override;
  std::shared_ptr<Texture> GetTexture(std::uint32_t stage) const override;
  Result SetFVF(std::uint32_t fvf) override;
  std::uint32_t GetFVF() const override { return fvf_; }
  Result SetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer> buffer,
                         std::uint32_t offsetBytes, std::uint32_t stride) override;
  Result SetIndices(std::shared_ptr<IndexBuffer> buffer) override;
  Result SetViewport(const Viewport& viewport) override;
  Viewport GetViewport() const override { return viewport_; }
  Result SetScissorRect(const RECT& rect) override;
  RECT GetScissorRect() const override { return scissor_; }
  Result SetVertexShader(std::nullptr_t) override { return Result::Ok; }
  Result SetPixelShader(std::nullptr_t) override { return Result::Ok; }

  // GlProgram reads an empty vertex source as a request to pair the fragment source with generated
  // fixed-function vertex code.
  ProgramResult CreateProgram(std::string_view vertexSource,
                              std::string_view fragmentSource) override;
  Result SetProgram(std::shared_ptr<Program> program) override;
  std::shared_ptr<Program> GetProgram() const override { return program_; }

  std::shared_ptr<Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t levels, std::uint32_t usage,
                                         gfx::Format format, gfx::Pool pool,
                                         Result* result) override;
  std::shared_ptr<VertexBuffer> CreateVertexBuffer(std::uint32_t length, std::uint32_t usage,
                                                   std::uint32_t fvf, gfx::Pool pool,
                                                   Result* result) override;
  std::shared_ptr<IndexBuffer> CreateIndexBuffer(std::uint32_t length, std::uint32_t usage,
                                                 gfx::Format format, gfx::Pool pool,
                                                 Result* result) override;
  std::shared_ptr<Surface> CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height,
                                                     gfx::Format format, Result* result) override;
  std::shared_ptr<Surface> GetRenderTarget(std::uint32_t index) const override;
  Result SetRenderTarget(std::uint32_t index, std::shared_ptr<Surface> surface) override;
  std::shared_ptr<Surface> GetDepthStencilSurface() const override { return depth_; }
  Result SetDepthStencilSurface(std::shared_ptr<Surface> surface) override;
  std::shared_ptr<Surface> GetBackBuffer() const override { return backBuffer_; }

  Result DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                       std::uint32_t primitiveCount) override;
  Result DrawIndexedPrimitive(PrimitiveType type, std::int32_t baseVertexIndex,
                              std::uint32_t minVertexIndex, std::uint32_t numVertices,
                              std::uint32_t startIndex, std::uint32_t primitiveCount) override;

  Result TestCooperativeLevel() override;
  Result Reset(std::uint32_t width, std::uint32_t height) override;
  // Default-pool textures and buffers, and depth surfaces, remember the Core generation they were
  // made in and report themselves dead once it differs. Textures and buffers in other pools stay
  // alive across that change.
  void SimulateDeviceLoss() override;
  Image ReadRenderTarget(const std::shared_ptr<Surface>& surface) override;
  void MakeCurrent() override { core_->MakeCurrent(); }
  // glFinish blocks until the GL has completed all earlier commands. It is skipped when the
  // context cannot be made current, as GL calls need a current one.
  void Finish() override {
    if (core_->MakeCurrent()) glFinish();
  }

  // Called by objects as they go away, so cached framebuffers never name them.
  void ForgetTexture(GLuint name);
  void ForgetRenderbuffer(GLuint name);
  // Called by ~GlProgram for each linked variant, just before glDeleteProgram. GL may hand the
  // freed name out again, so a remembered name could otherwise match a different program.
  void ForgetProgram(GLuint name);
  // Reads a render-target texture level into `out` (rows top first). The context
  // must be current.
  bool ReadTextureLevel(GlTexture* texture, std::uint32_t level, GLenum format, void* out);

 private:
  enum class LostState { Ok, Lost, NotReset };
  // Holds plain GL names and no shared_ptr, so a cached entry does not keep its texture or
  // renderbuffer alive. The mip level belongs with the texture name because a framebuffer attaches
  // a single level: levels 0 and 1 of one texture are different attachments.
  struct Fbo {
    GLuint color = 0;
    std::uint32_t level = 0;
    GLuint depth = 0;
    bool depthHasStencil = false;
    GLuint fbo = 0;
    bool complete = false;
  };
  // Offsets are in bytes from the start of a vertex. By the FVF ordering, a vertex with XYZ,
  // normal, diffuse and one 2D texture coordinate has its normal at 12, diffuse at 24, tex[0] at
  // 28 and takes 36 bytes.
  struct VertexLayout {
    ff::PositionKind position = ff::PositionKind::XYZ;
    int positionSize = 3;
    int normal = -1, diffuse = -1, specular = -1;  // byte offsets, -1 = missing
    int tex[kMaxTextureStages] = {};               // byte offsets
    // tex starts at 0 and not at -1, so an offset alone does not show that a coordinate set is
    // missing; a component count of 0 does.
    std::uint8_t texComponents[kMaxTextureStages] = {};
    std::uint32_t usedSize = 0;  // bytes of a vertex the layout reads
  };
  // valid starts false so that the zero-filled array is not mistaken for states already given to
  // GL.
  struct SamplerCache {
    std::array<std::uint32_t, kSamplerStateCount> states{};
    bool valid = false;
  };

  void ResetStates();
  bool CreateBackBuffer(std::uint32_t width, std::uint32_t height, std::string* error);
  GlSurface* Target() const;
  GlSurface* DepthTarget() const;  // null when none or dead
  // Binds the framebuffer of the current targets for drawing; false when unusable.
  // `needsDepth`: the draw tests or writes the depth buffer, which only a texture
  // back buffer can pair with (the window's framebuffer has its own, if any).
  bool BindTargets(bool needsDepth);
  // In a window the back buffer is drawn straight into the window's framebuffer
  // (bottom row first in GL's terms) whenever it can be, so that Present is a
  // swap; it falls back to its texture for draws that need the depth buffer.
  enum class BackBufferHome : std::uint8_t { Texture, Window, Cleared };
  // Settles where the back buffer's contents are before it is drawn into or
  // read (`needsTexture`: they must be in the texture). Returns the home.
  BackBufferHome SettleBackBuffer(bool needsTexture);
  bool WindowMatchesBackBuffer() const;
  // The viewport or scissor rectangle (top-down) as GL takes it on the bound target.
  int GlRowOf(int top, int height) const;
  GLuint FramebufferFor(GlTexture* color, std::uint32_t level, GlSurface* depth);
  void EffectiveViewport(int* x, int* y, int* w, int* h) const;
  bool BuildLayout(VertexLayout* layout, std::uint32_t stride) const;
  GlTexture* StageTexture(std::uint32_t stage) const;
  void BuildVertexKey(const VertexLayout& layout, bool forCustomProgram, ff::VertexKey* key) const;
  void BuildPixelKey(const VertexLayout& layout, ff::PixelKey* key) const;
  const LinkedProgram* SelectProgram(const VertexLayout& layout);
  // What every pixel of a fixed-function draw is known to write as alpha.
  enum class KnownAlpha : std::uint8_t { Unknown, Zero, One };
  // The alpha of the vertices' diffuse colours first..last as the pixel stage
  // reads it (unlit, or with no diffuse colour at all).
  KnownAlpha DiffuseAlpha(const VertexLayout& layout, std::uint64_t first,
                          std::uint64_t last) const;
  KnownAlpha TextureAlpha(std::uint32_t stage) const;
  // The alpha the texture-stage cascade leaves for the pixel.
  KnownAlpha PixelAlpha(const ff::PixelKey& key, KnownAlpha diffuse) const;
  void ApplyState(const VertexLayout& layout, const LinkedProgram& program, bool blend);
  void ApplyTextures();
  void ApplySampler(std::uint32_t unit, const GlTexture* texture);
  void BindAttributes(const VertexLayout& layout, std::uint32_t stride, std::uint64_t base);
  Result Draw(PrimitiveType type, bool indexed, std::int32_t baseVertex, std::uint32_t start,
              std::uint32_t primitiveCount);

  std::shared_ptr<Core> core_;
  std::unique_ptr<GlContext> context_;
  DeviceOptions options_;
  LostState lost_ = LostState::Ok;
  bool inScene_ = false;
  // Window drawing: whether it is possible at all, where the back buffer's
  // contents are, the colour of a whole-surface clear not yet applied, and
  // whether this frame or the last needed the texture.
  bool windowDirect_ = false;
  BackBufferHome home_ = BackBufferHome::Texture;
  float pendingClear_[4] = {};
  bool frameNeededTexture_ = false, lastFrameNeededTexture_ = false;
  bool drawingToWindow_ = false;  // the bound draw framebuffer is the window's

  std::array<std::uint32_t, kRenderStateCount> renderStates_{};
  std::array<std::array<std::uint32_t, kTextureStageStateCount>, kMaxTextureStages> stageStates_{};
  std::array<std::array<std::uint32_t, kSamplerStateCount>, kMaxSamplers> samplerStates_{};
  D3DXMATRIX world_{}, view_{}, projection_{};
  std::array<D3DXMATRIX, kMaxTextureStages> textureMatrices_{};
  Light light_{};
  bool lightEnabled_ = false;
  Material material_{};
  // These references keep a bound texture alive after the caller has dropped its own.
  std::array<std::shared_ptr<GlTexture>, kMaxSamplers> textures_{};
  std::uint32_t fvf_ = 0;
  std::shared_ptr<GlVertexBuffer> stream_;
  std::uint32_t streamOffset_ = 0, streamStride_ = 0;
  std::shared_ptr<GlIndexBuffer> indices_;
  Viewport viewport_{};
  RECT scissor_{};
  std::shared_ptr<GlProgram> program_;

  // backBuffer_ is held apart from the current target_, so GetBackBuffer can still return it while
  // another surface is being drawn to. autoDepth_ and depth_ are separate in the same way.
  std::shared_ptr<GlSurface> backBuffer_;
  std::shared_ptr<GlSurface> autoDepth_;
  std::shared_ptr<GlSurface> target_;
  std::shared_ptr<GlSurface> depth_;

  // The 3.3 core profile refuses to draw without a vertex array object bound.
  GLuint vao_ = 0;
  GLuint blackTexture_ = 0;
  // A sampler object bound to a unit overrides the sampling parameters stored in the texture. That
  // suits Direct3D 9, where filtering and addressing belong to the sampler and not to the texture.
  std::array<GLuint, kMaxSamplers> samplers_{};
  std::array<SamplerCache, kMaxSamplers> samplerCache_{};
  // Texture uploads in gl_objects.cpp bind on the unit just past kMaxSamplers, outside this array,
  // so they do not disturb the bindings recorded here.
  std::array<GLuint, kMaxSamplers> boundTextures_{};
  std::vector<Fbo> fbos_;
  // Growing an unordered_map does not move its elements, so a LinkedProgram pointer into it stays
  // good while others are added. Erasing the entry ends it.
  std::unordered_map<std::string, LinkedProgram> ffPrograms_;
  GLint maxTextureSize_ = 4096;
  // Mirror-once addressing is not in core GL 3.3 and depends on an extension.
  bool mirrorClampSupported_ = false;
  std::string keyScratch_;
};

}  // namespace vistrello::gfx::gl

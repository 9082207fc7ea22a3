// A device that passes every call on to another one: the base of the devices that stand
// between a scene and the real device to leave out or watch some of its calls (they override
// only those).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/gfx/device.h"

namespace vistrello::gfx {

// The class keeps no state of its own beyond the reference, so each getter answers from the inner
// device and also sees changes made there directly. A derived device that overrides one call of a
// group leaves the rest of the group open: filtering DrawPrimitive alone still lets
// DrawIndexedPrimitive through. An override that drops a Set call should have its matching Get in
// mind, because the getter here goes on reporting the value the inner device last accepted.
class ForwardingDevice : public Device {
 public:
  // Only a reference is stored, so the wrapper does not own the inner device, and that device has
  // to outlive it. Explicit keeps a Device from turning into a wrapper through an implicit
  // conversion. Wrappers can be stacked, since a ForwardingDevice is itself a Device.
  explicit ForwardingDevice(Device& inner) : inner_(inner) {}

  Result BeginScene() override { return inner_.BeginScene(); }
  Result EndScene() override { return inner_.EndScene(); }
  Result Present() override { return inner_.Present(); }
  Result Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) override {
    return inner_.Clear(flags, color, z, stencil);
  }

  Result SetRenderState(RenderState state, std::uint32_t value) override {
    return inner_.SetRenderState(state, value);
  }
  // The getters are const here and still reach the inner device through a non-const reference,
  // because constness of the wrapper does not extend to what the reference names.
  std::uint32_t GetRenderState(RenderState state) const override {
    return inner_.GetRenderState(state);
  }
  Result SetTextureStageState(std::uint32_t stage, TextureStageState state,
                              std::uint32_t value) override {
    return inner_.SetTextureStageState(stage, state, value);
  }
  std::uint32_t GetTextureStageState(std::uint32_t stage, TextureStageState state) const override {
    return inner_.GetTextureStageState(stage, state);
  }
  Result SetSamplerState(std::uint32_t sampler, SamplerState state, std::uint32_t value) override {
    return inner_.SetSamplerState(sampler, state, value);
  }
  std::uint32_t GetSamplerState(std::uint32_t sampler, SamplerState state) const override {
    return inner_.GetSamplerState(sampler, state);
  }
  Result SetTransform(TransformState state, const D3DXMATRIX& matrix) override {
    return inner_.SetTransform(state, matrix);
  }
  D3DXMATRIX GetTransform(TransformState state) const override {
    return inner_.GetTransform(state);
  }
  Result SetLight(std::uint32_t index, const Light& light) override {
    return inner_.SetLight(index, light);
  }
  Result LightEnable(std::uint32_t index, bool enable) override {
    return inner_.LightEnable(index, enable);
  }
  Result SetMaterial(const Material& material) override { return inner_.SetMaterial(material); }
  // The shared pointer arrives by value and is moved on, so the caller's share of ownership
  // travels to the inner device without another change of the reference count. The other setters
  // that take a shared pointer do the same.
  Result SetTexture(std::uint32_t stage, std::shared_ptr<Texture> texture) override {
    return inner_.SetTexture(stage, std::move(texture));
  }
  std::shared_ptr<Texture> GetTexture(std::uint32_t stage) const override {
    return inner_.GetTexture(stage);
  }
  Result SetFVF(std::uint32_t fvf) override { return inner_.SetFVF(fvf); }
  std::uint32_t GetFVF() const override { return inner_.GetFVF(); }
  Result SetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer> buffer,
                         std::uint32_t offsetBytes, std::uint32_t stride) override {
    return inner_.SetStreamSource(stream, std::move(buffer), offsetBytes, stride);
  }
  Result SetIndices(std::shared_ptr<IndexBuffer> buffer) override {
    return inner_.SetIndices(std::move(buffer));
  }
  Result SetViewport(const Viewport& viewport) override { return inner_.SetViewport(viewport); }
  Viewport GetViewport() const override { return inner_.GetViewport(); }
  Result SetScissorRect(const RECT& rect) override { return inner_.SetScissorRect(rect); }
  RECT GetScissorRect() const override { return inner_.GetScissorRect(); }
  Result SetVertexShader(std::nullptr_t) override { return inner_.SetVertexShader(nullptr); }
  Result SetPixelShader(std::nullptr_t) override { return inner_.SetPixelShader(nullptr); }

  // A program made here belongs to the inner device, not to the wrapper. SetProgram below hands it
  // back to that same device, so a device that checks who created an object accepts it. The same
  // holds for textures, buffers and surfaces.
  ProgramResult CreateProgram(std::string_view vertexSource,
                              std::string_view fragmentSource) override {
    return inner_.CreateProgram(vertexSource, fragmentSource);
  }
  Result SetProgram(std::shared_ptr<Program> program) override {
    return inner_.SetProgram(std::move(program));
  }
  std::shared_ptr<Program> GetProgram() const override { return inner_.GetProgram(); }

  // The default for result is written again because C++ takes default arguments from the static
  // type of the call. Without it, a caller holding a ForwardingDevice would have to pass the last
  // argument while a caller holding a Device would not.
  std::shared_ptr<Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t levels, std::uint32_t usage, Format format,
                                         Pool pool, Result* result = nullptr) override {
    return inner_.CreateTexture(width, height, levels, usage, format, pool, result);
  }
  std::shared_ptr<VertexBuffer> CreateVertexBuffer(std::uint32_t length, std::uint32_t usage,
                                                   std::uint32_t fvf, Pool pool,
                                                   Result* result = nullptr) override {
    return inner_.CreateVertexBuffer(length, usage, fvf, pool, result);
  }
  std::shared_ptr<IndexBuffer> CreateIndexBuffer(std::uint32_t length, std::uint32_t usage,
                                                 Format format, Pool pool,
                                                 Result* result = nullptr) override {
    return inner_.CreateIndexBuffer(length, usage, format, pool, result);
  }
  std::shared_ptr<Surface> CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height,
                                                     Format format,
                                                     Result* result = nullptr) override {
    return inner_.CreateDepthStencilSurface(width, height, format, result);
  }
  std::shared_ptr<Surface> GetRenderTarget(std::uint32_t index) const override {
    return inner_.GetRenderTarget(index);
  }
  Result SetRenderTarget(std::uint32_t index, std::shared_ptr<Surface> surface) override {
    return inner_.SetRenderTarget(index, std::move(surface));
  }
  std::shared_ptr<Surface> GetDepthStencilSurface() const override {
    return inner_.GetDepthStencilSurface();
  }
  Result SetDepthStencilSurface(std::shared_ptr<Surface> surface) override {
    return inner_.SetDepthStencilSurface(std::move(surface));
  }
  std::shared_ptr<Surface> GetBackBuffer() const override { return inner_.GetBackBuffer(); }

  Result DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                       std::uint32_t primitiveCount) override {
    return inner_.DrawPrimitive(type, startVertex, primitiveCount);
  }
  Result DrawIndexedPrimitive(PrimitiveType type, std::int32_t baseVertexIndex,
                              std::uint32_t minVertexIndex, std::uint32_t numVertices,
                              std::uint32_t startIndex, std::uint32_t primitiveCount) override {
    return inner_.DrawIndexedPrimitive(type, baseVertexIndex, minVertexIndex, numVertices,
                                       startIndex, primitiveCount);
  }

  Result TestCooperativeLevel() override { return inner_.TestCooperativeLevel(); }
  // A reset goes straight to the inner device. A derived device that caches anything about states
  // or resources has to override this as well, or its cache describes the device as it was before
  // the reset.
  Result Reset(std::uint32_t width, std::uint32_t height) override {
    return inner_.Reset(width, height);
  }
  void SimulateDeviceLoss() override { inner_.SimulateDeviceLoss(); }
  Image ReadRenderTarget(const std::shared_ptr<Surface>& surface) override {
    return inner_.ReadRenderTarget(surface);
  }
  void MakeCurrent() override { inner_.MakeCurrent(); }
  void Finish() override { inner_.Finish(); }

 protected:
  // Protected so that an override can watch a call and then pass it on, or leave it out by not
  // touching the inner device. A reference cannot be reseated, so one wrapper stays with one
  // device for life and cannot be assigned to.
  Device& inner_;
};

}  // namespace vistrello::gfx

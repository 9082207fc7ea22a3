// A device that hands everything on to another one and, while drawing is off, leaves out only
// the drawing: clears, draws and presents. Everything else the scene does in a frame still
// happens in full: its states, its buffers and textures, its programs' values and the random
// numbers it draws on the way (some layers and lights advance inside their draw calls). A
// headless run takes a scene to a start time through it at the cost of the scene's own work,
// not of its pictures, and arrives with the same frame as drawing every frame would give.
#pragma once

#include <memory>

#include "platform/gfx/device.h"

namespace vistrello {

class FastForwardDevice final : public gfx::Device {
 public:
  explicit FastForwardDevice(gfx::Device& target) : target_(target) {}

  void SetDrawing(bool drawing) { drawing_ = drawing; }
  bool drawing() const { return drawing_; }
  gfx::Device& target() { return target_; }

  gfx::Result BeginScene() override { return target_.BeginScene(); }
  gfx::Result EndScene() override { return target_.EndScene(); }
  gfx::Result Present() override;
  gfx::Result Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) override;

  gfx::Result SetRenderState(gfx::RenderState state, std::uint32_t value) override {
    return target_.SetRenderState(state, value);
  }
  std::uint32_t GetRenderState(gfx::RenderState state) const override {
    return target_.GetRenderState(state);
  }
  gfx::Result SetTextureStageState(std::uint32_t stage, gfx::TextureStageState state,
                                   std::uint32_t value) override {
    return target_.SetTextureStageState(stage, state, value);
  }
  std::uint32_t GetTextureStageState(std::uint32_t stage,
                                     gfx::TextureStageState state) const override {
    return target_.GetTextureStageState(stage, state);
  }
  gfx::Result SetSamplerState(std::uint32_t sampler, gfx::SamplerState state,
                              std::uint32_t value) override {
    return target_.SetSamplerState(sampler, state, value);
  }
  std::uint32_t GetSamplerState(std::uint32_t sampler, gfx::SamplerState state) const override {
    return target_.GetSamplerState(sampler, state);
  }
  gfx::Result SetTransform(gfx::TransformState state, const D3DXMATRIX& matrix) override {
    return target_.SetTransform(state, matrix);
  }
  D3DXMATRIX GetTransform(gfx::TransformState state) const override {
    return target_.GetTransform(state);
  }
  gfx::Result SetLight(std::uint32_t index, const gfx::Light& light) override {
    return target_.SetLight(index, light);
  }
  gfx::Result LightEnable(std::uint32_t index, bool enable) override {
    return target_.LightEnable(index, enable);
  }
  gfx::Result SetMaterial(const gfx::Material& material) override {
    return target_.SetMaterial(material);
  }
  gfx::Result SetTexture(std::uint32_t stage, std::shared_ptr<gfx::Texture> texture) override {
    return target_.SetTexture(stage, std::move(texture));
  }
  std::shared_ptr<gfx::Texture> GetTexture(std::uint32_t stage) const override {
    return target_.GetTexture(stage);
  }
  gfx::Result SetFVF(std::uint32_t fvf) override { return target_.SetFVF(fvf); }
  std::uint32_t GetFVF() const override { return target_.GetFVF(); }
  gfx::Result SetStreamSource(std::uint32_t stream, std::shared_ptr<gfx::VertexBuffer> buffer,
                              std::uint32_t offsetBytes, std::uint32_t stride) override {
    return target_.SetStreamSource(stream, std::move(buffer), offsetBytes, stride);
  }
  gfx::Result SetIndices(std::shared_ptr<gfx::IndexBuffer> buffer) override {
    return target_.SetIndices(std::move(buffer));
  }
  gfx::Result SetViewport(const gfx::Viewport& viewport) override {
    return target_.SetViewport(viewport);
  }
  gfx::Viewport GetViewport() const override { return target_.GetViewport(); }
  gfx::Result SetScissorRect(const RECT& rect) override { return target_.SetScissorRect(rect); }
  RECT GetScissorRect() const override { return target_.GetScissorRect(); }
  gfx::Result SetVertexShader(std::nullptr_t) override { return target_.SetVertexShader(nullptr); }
  gfx::Result SetPixelShader(std::nullptr_t) override { return target_.SetPixelShader(nullptr); }

  gfx::ProgramResult CreateProgram(std::string_view vertexSource,
                                   std::string_view fragmentSource) override {
    return target_.CreateProgram(vertexSource, fragmentSource);
  }
  gfx::Result SetProgram(std::shared_ptr<gfx::Program> program) override {
    return target_.SetProgram(std::move(program));
  }
  std::shared_ptr<gfx::Program> GetProgram() const override { return target_.GetProgram(); }

  std::shared_ptr<gfx::Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                              std::uint32_t levels, std::uint32_t usage,
                                              gfx::Format format, gfx::Pool pool,
                                              gfx::Result* result = nullptr) override {
    return target_.CreateTexture(width, height, levels, usage, format, pool, result);
  }
  std::shared_ptr<gfx::VertexBuffer> CreateVertexBuffer(std::uint32_t length, std::uint32_t usage,
                                                        std::uint32_t fvf, gfx::Pool pool,
                                                        gfx::Result* result = nullptr) override {
    return target_.CreateVertexBuffer(length, usage, fvf, pool, result);
  }
  std::shared_ptr<gfx::IndexBuffer> CreateIndexBuffer(std::uint32_t length, std::uint32_t usage,
                                                      gfx::Format format, gfx::Pool pool,
                                                      gfx::Result* result = nullptr) override {
    return target_.CreateIndexBuffer(length, usage, format, pool, result);
  }
  std::shared_ptr<gfx::Surface> CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height,
                                                          gfx::Format format,
                                                          gfx::Result* result = nullptr) override {
    return target_.CreateDepthStencilSurface(width, height, format, result);
  }
  std::shared_ptr<gfx::Surface> GetRenderTarget(std::uint32_t index) const override {
    return target_.GetRenderTarget(index);
  }
  gfx::Result SetRenderTarget(std::uint32_t index, std::shared_ptr<gfx::Surface> surface) override {
    return target_.SetRenderTarget(index, std::move(surface));
  }
  std::shared_ptr<gfx::Surface> GetDepthStencilSurface() const override {
    return target_.GetDepthStencilSurface();
  }
  gfx::Result SetDepthStencilSurface(std::shared_ptr<gfx::Surface> surface) override {
    return target_.SetDepthStencilSurface(std::move(surface));
  }
  std::shared_ptr<gfx::Surface> GetBackBuffer() const override { return target_.GetBackBuffer(); }

  gfx::Result DrawPrimitive(gfx::PrimitiveType type, std::uint32_t startVertex,
                            std::uint32_t primitiveCount) override;
  gfx::Result DrawIndexedPrimitive(gfx::PrimitiveType type, std::int32_t baseVertexIndex,
                                   std::uint32_t minVertexIndex, std::uint32_t numVertices,
                                   std::uint32_t startIndex, std::uint32_t primitiveCount) override;

  gfx::Result TestCooperativeLevel() override { return target_.TestCooperativeLevel(); }
  gfx::Result Reset(std::uint32_t width, std::uint32_t height) override {
    return target_.Reset(width, height);
  }
  void SimulateDeviceLoss() override { target_.SimulateDeviceLoss(); }
  gfx::Image ReadRenderTarget(const std::shared_ptr<gfx::Surface>& surface) override {
    return target_.ReadRenderTarget(surface);
  }
  void MakeCurrent() override { target_.MakeCurrent(); }
  void Finish() override { target_.Finish(); }

 private:
  gfx::Device& target_;
  bool drawing_ = true;
};

}  // namespace vistrello

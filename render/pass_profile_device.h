// A device that passes every call on to another and times each draw, clear
// and present on its own (the device finished before and after it), so that
// a frame's cost can be read pass by pass: which target each went to, how
// many primitives, with which program and texture. The benchmarks' floor
// (one full-screen textured quad) is the unit a full-screen pass costs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace vistrello {

struct PassRecord {
  std::string label;  // target, operation, program, texture
  double seconds = 0.0;
};

class PassProfileDevice : public gfx::Device {
 public:
  explicit PassProfileDevice(gfx::Device& inner) : inner_(inner) {}

  // Records are kept only while recording (from here to TakeFrame).
  void StartRecording() { recording_ = true; }
  // The passes recorded since StartRecording, in order; stops recording.
  std::vector<PassRecord> TakeFrame();

  gfx::Result BeginScene() override { return inner_.BeginScene(); }
  gfx::Result EndScene() override { return inner_.EndScene(); }
  gfx::Result Present() override;
  gfx::Result Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) override;
  gfx::Result SetRenderState(gfx::RenderState state, std::uint32_t value) override {
    return inner_.SetRenderState(state, value);
  }
  std::uint32_t GetRenderState(gfx::RenderState state) const override {
    return inner_.GetRenderState(state);
  }
  gfx::Result SetTextureStageState(std::uint32_t stage, gfx::TextureStageState state,
                                   std::uint32_t value) override {
    return inner_.SetTextureStageState(stage, state, value);
  }
  std::uint32_t GetTextureStageState(std::uint32_t stage,
                                     gfx::TextureStageState state) const override {
    return inner_.GetTextureStageState(stage, state);
  }
  gfx::Result SetSamplerState(std::uint32_t sampler, gfx::SamplerState state,
                              std::uint32_t value) override {
    return inner_.SetSamplerState(sampler, state, value);
  }
  std::uint32_t GetSamplerState(std::uint32_t sampler, gfx::SamplerState state) const override {
    return inner_.GetSamplerState(sampler, state);
  }
  gfx::Result SetTransform(gfx::TransformState state, const D3DXMATRIX& matrix) override {
    return inner_.SetTransform(state, matrix);
  }
  D3DXMATRIX GetTransform(gfx::TransformState state) const override {
    return inner_.GetTransform(state);
  }
  gfx::Result SetLight(std::uint32_t index, const gfx::Light& light) override {
    return inner_.SetLight(index, light);
  }
  gfx::Result LightEnable(std::uint32_t index, bool enable) override {
    return inner_.LightEnable(index, enable);
  }
  gfx::Result SetMaterial(const gfx::Material& material) override {
    return inner_.SetMaterial(material);
  }
  gfx::Result SetTexture(std::uint32_t stage, std::shared_ptr<gfx::Texture> texture) override {
    return inner_.SetTexture(stage, std::move(texture));
  }
  std::shared_ptr<gfx::Texture> GetTexture(std::uint32_t stage) const override {
    return inner_.GetTexture(stage);
  }
  gfx::Result SetFVF(std::uint32_t fvf) override { return inner_.SetFVF(fvf); }
  std::uint32_t GetFVF() const override { return inner_.GetFVF(); }
  gfx::Result SetStreamSource(std::uint32_t stream, std::shared_ptr<gfx::VertexBuffer> buffer,
                              std::uint32_t offsetBytes, std::uint32_t stride) override {
    return inner_.SetStreamSource(stream, std::move(buffer), offsetBytes, stride);
  }
  gfx::Result SetIndices(std::shared_ptr<gfx::IndexBuffer> buffer) override {
    return inner_.SetIndices(std::move(buffer));
  }
  gfx::Result SetViewport(const gfx::Viewport& viewport) override {
    return inner_.SetViewport(viewport);
  }
  gfx::Viewport GetViewport() const override { return inner_.GetViewport(); }
  gfx::Result SetScissorRect(const RECT& rect) override { return inner_.SetScissorRect(rect); }
  RECT GetScissorRect() const override { return inner_.GetScissorRect(); }
  gfx::Result SetVertexShader(std::nullptr_t) override { return inner_.SetVertexShader(nullptr); }
  gfx::Result SetPixelShader(std::nullptr_t) override { return inner_.SetPixelShader(nullptr); }
  // Remembers the program by what its fragment stage writes (the function
  // whose result goes to fragColor, e.g. "Underwater").
  gfx::ProgramResult CreateProgram(std::string_view vertexSource,
                                   std::string_view fragmentSource) override;
  gfx::Result SetProgram(std::shared_ptr<gfx::Program> program) override {
    return inner_.SetProgram(std::move(program));
  }
  std::shared_ptr<gfx::Program> GetProgram() const override { return inner_.GetProgram(); }
  std::shared_ptr<gfx::Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                              std::uint32_t levels, std::uint32_t usage,
                                              gfx::Format format, gfx::Pool pool,
                                              gfx::Result* result = nullptr) override {
    return inner_.CreateTexture(width, height, levels, usage, format, pool, result);
  }
  std::shared_ptr<gfx::VertexBuffer> CreateVertexBuffer(std::uint32_t length, std::uint32_t usage,
                                                        std::uint32_t fvf, gfx::Pool pool,
                                                        gfx::Result* result = nullptr) override {
    return inner_.CreateVertexBuffer(length, usage, fvf, pool, result);
  }
  std::shared_ptr<gfx::IndexBuffer> CreateIndexBuffer(std::uint32_t length, std::uint32_t usage,
                                                      gfx::Format format, gfx::Pool pool,
                                                      gfx::Result* result = nullptr) override {
    return inner_.CreateIndexBuffer(length, usage, format, pool, result);
  }
  std::shared_ptr<gfx::Surface> CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height,
                                                          gfx::Format format,
                                                          gfx::Result* result = nullptr) override {
    return inner_.CreateDepthStencilSurface(width, height, format, result);
  }
  std::shared_ptr<gfx::Surface> GetRenderTarget(std::uint32_t index) const override {
    return inner_.GetRenderTarget(index);
  }
  gfx::Result SetRenderTarget(std::uint32_t index, std::shared_ptr<gfx::Surface> surface) override {
    return inner_.SetRenderTarget(index, std::move(surface));
  }
  std::shared_ptr<gfx::Surface> GetDepthStencilSurface() const override {
    return inner_.GetDepthStencilSurface();
  }
  gfx::Result SetDepthStencilSurface(std::shared_ptr<gfx::Surface> surface) override {
    return inner_.SetDepthStencilSurface(std::move(surface));
  }
  std::shared_ptr<gfx::Surface> GetBackBuffer() const override { return inner_.GetBackBuffer(); }
  gfx::Result DrawPrimitive(gfx::PrimitiveType type, std::uint32_t startVertex,
                            std::uint32_t primitiveCount) override;
  gfx::Result DrawIndexedPrimitive(gfx::PrimitiveType type, std::int32_t baseVertexIndex,
                                   std::uint32_t minVertexIndex, std::uint32_t numVertices,
                                   std::uint32_t startIndex, std::uint32_t primitiveCount) override;
  gfx::Result TestCooperativeLevel() override { return inner_.TestCooperativeLevel(); }
  gfx::Result Reset(std::uint32_t width, std::uint32_t height) override {
    return inner_.Reset(width, height);
  }
  void SimulateDeviceLoss() override { inner_.SimulateDeviceLoss(); }
  gfx::Image ReadRenderTarget(const std::shared_ptr<gfx::Surface>& surface) override {
    return inner_.ReadRenderTarget(surface);
  }
  void MakeCurrent() override { inner_.MakeCurrent(); }
  void Finish() override { inner_.Finish(); }

 private:
  // Runs `call` between two Finish calls and records its time under a label
  // made of the target, `operation`, the program and stage 0's texture.
  template <class Call>
  gfx::Result Timed(const std::string& operation, Call&& call);
  std::string TargetName() const;
  std::string ProgramName() const;

  gfx::Device& inner_;
  bool recording_ = false;
  std::vector<PassRecord> frame_;
  std::map<const gfx::Program*, std::string> programs_;
};

}  // namespace vistrello

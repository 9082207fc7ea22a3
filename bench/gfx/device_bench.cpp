// Frame costs on the headless device (llvmpipe): many blended sprites from a
// vertex buffer rewritten every frame, and the single full-screen textured quad
// every full-screen pass pays. Each frame ends with Finish (glFinish), so the
// rasteriser's work is counted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace vistrello::gfx {
namespace {

struct SpriteVertex {
  float x, y, z;
  std::uint32_t color;
  float u, v;
};
static_assert(sizeof(SpriteVertex) == 24);

std::unique_ptr<Device> MakeDevice(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  std::string error;
  auto device = CreateHeadlessDevice(w, h, {}, &error);
  if (!device) state.SkipWithError(("no headless device: " + error).c_str());
  return device;
}

std::shared_ptr<Texture> MakeTexture(Device& device, std::uint32_t size, std::uint32_t height = 0) {
  if (height == 0) height = size;
  auto t = device.CreateTexture(size, height, 1, 0, Format::A8R8G8B8, Pool::Managed);
  LockedRect r = t->LockRect(0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint32_t texel = 0x80000000u | (x * 4) << 16 | (y * 4) << 8 | 0x40;
      std::memcpy(static_cast<std::uint8_t*>(r.bits) + y * r.pitch + 4 * x, &texel, 4);
    }
  }
  t->UnlockRect(0);
  return t;
}

// Sprite arrays as the renderer draws them: XYZ|DIFFUSE|TEX1 quads in a pixel
// space projection, indexed 4k, 4k+1, 4k+2, 4k+2, 4k+1, 4k+3, the vertex buffer
// locked and rewritten whole every frame.
void BM_BlendedSprites(benchmark::State& state) {
  const std::uint32_t quads = static_cast<std::uint32_t>(state.range(0));
  auto device = MakeDevice(state, 1280, 720);
  if (!device) return;
  auto texture = MakeTexture(*device, 64);
  const std::uint32_t vbBytes = quads * 4 * sizeof(SpriteVertex);
  auto vb = device->CreateVertexBuffer(vbBytes, Usage::WriteOnly,
                                       FVF::XYZ | FVF::Diffuse | FVF::Tex1, Pool::Managed);
  // 16-bit indices reach 16384 quads; larger counts draw in blocks of that many.
  constexpr std::uint32_t kBlock = 16384;
  auto ib =
      device->CreateIndexBuffer(kBlock * 6 * 2, Usage::WriteOnly, Format::Index16, Pool::Managed);
  void* data = nullptr;
  ib->Lock(0, 0, &data);
  auto* indices = static_cast<std::uint16_t*>(data);
  for (std::uint32_t k = 0; k < kBlock; ++k) {
    const std::uint16_t base = static_cast<std::uint16_t>(4 * k);
    const std::uint16_t q[6] = {base,
                                static_cast<std::uint16_t>(base + 1),
                                static_cast<std::uint16_t>(base + 2),
                                static_cast<std::uint16_t>(base + 2),
                                static_cast<std::uint16_t>(base + 1),
                                static_cast<std::uint16_t>(base + 3)};
    std::memcpy(indices + 6 * k, q, sizeof q);
  }
  ib->Unlock();
  // Pixel space, y down: x' = 2x/W - 1, y' = 1 - 2y/H.
  D3DXMATRIX projection{};
  projection.m[0][0] = 2.0f / 1280;
  projection.m[1][1] = -2.0f / 720;
  projection.m[2][2] = 1;
  projection.m[3][0] = -1;
  projection.m[3][1] = 1;
  projection.m[3][3] = 1;
  device->SetTransform(TransformState::Projection, projection);
  device->SetRenderState(RenderState::Lighting, 0);
  device->SetRenderState(RenderState::ZEnable, 0);
  device->SetRenderState(RenderState::CullMode, static_cast<std::uint32_t>(Cull::None));
  device->SetRenderState(RenderState::AlphaBlendEnable, 1);
  device->SetRenderState(RenderState::SrcBlend, static_cast<std::uint32_t>(Blend::SrcAlpha));
  device->SetRenderState(RenderState::DestBlend, static_cast<std::uint32_t>(Blend::InvSrcAlpha));
  device->SetTextureStageState(0, TextureStageState::ColorOp,
                               static_cast<std::uint32_t>(TextureOp::Modulate));
  device->SetTextureStageState(0, TextureStageState::ColorArg2, TextureArg::Diffuse);
  device->SetTextureStageState(0, TextureStageState::AlphaOp,
                               static_cast<std::uint32_t>(TextureOp::Modulate));
  device->SetSamplerState(0, SamplerState::MinFilter,
                          static_cast<std::uint32_t>(TextureFilter::Linear));
  device->SetSamplerState(0, SamplerState::MagFilter,
                          static_cast<std::uint32_t>(TextureFilter::Linear));
  device->SetTexture(0, texture);
  device->SetFVF(FVF::XYZ | FVF::Diffuse | FVF::Tex1);
  device->SetStreamSource(0, vb, 0, sizeof(SpriteVertex));
  device->SetIndices(ib);
  std::uint32_t frame = 0;
  for (auto _ : state) {
    device->BeginScene();
    device->Clear(ClearFlags::Target, 0xff000000, 1, 0);
    vb->Lock(0, 0, &data);
    auto* v = static_cast<SpriteVertex*>(data);
    for (std::uint32_t k = 0; k < quads; ++k) {
      // 16x16 sprites scattered over the screen, moving each frame.
      const float x = static_cast<float>((k * 37 + frame) % 1264);
      const float y = static_cast<float>((k * 91 + frame * 3) % 704);
      const std::uint32_t color = 0x80ffffff;
      v[4 * k + 0] = {x, y + 16, 0.5f, color, 0, 1};
      v[4 * k + 1] = {x, y, 0.5f, color, 0, 0};
      v[4 * k + 2] = {x + 16, y + 16, 0.5f, color, 1, 1};
      v[4 * k + 3] = {x + 16, y, 0.5f, color, 1, 0};
    }
    vb->Unlock();
    for (std::uint32_t first = 0; first < quads; first += kBlock) {
      const std::uint32_t n = std::min(kBlock, quads - first);
      device->DrawIndexedPrimitive(PrimitiveType::TriangleList,
                                   static_cast<std::int32_t>(4 * first), 0, 4 * n, 0, 2 * n);
    }
    device->EndScene();
    device->Present();
    device->Finish();
    ++frame;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlendedSprites)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One full-screen textured quad at 1920x1080 (XYZRHW), from a 256 x 256
// texture (the floor of the scene benchmarks) or a 1920 x 1080 one, with wrap,
// mirror or clamp addressing: what a pass pays for reading a picture of the
// screen's size rather than one that stays in the cache.
void BM_FullScreenQuad(benchmark::State& state) {
  auto device = MakeDevice(state, 1920, 1080);
  if (!device) return;
  const auto size = static_cast<std::uint32_t>(state.range(0));
  auto texture = MakeTexture(*device, size, size == 1920 ? 1080 : size);
  const auto address = static_cast<std::uint32_t>(state.range(1));
  device->SetSamplerState(0, SamplerState::AddressU, address);
  device->SetSamplerState(0, SamplerState::AddressV, address);
  auto vb = device->CreateVertexBuffer(4 * 28, Usage::WriteOnly,
                                       FVF::XYZRHW | FVF::Diffuse | FVF::Tex1, Pool::Managed);
  const float w = 1920, h = 1080;
  struct V {
    float x, y, z, rhw;
    std::uint32_t c;
    float u, v;
  } quad[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0},
               {w - 0.5f, -0.5f, 0, 1, 0xffffffff, 1, 0},
               {-0.5f, h - 0.5f, 0, 1, 0xffffffff, 0, 1},
               {w - 0.5f, h - 0.5f, 0, 1, 0xffffffff, 1, 1}};
  void* data = nullptr;
  vb->Lock(0, 0, &data);
  std::memcpy(data, quad, sizeof quad);
  vb->Unlock();
  device->SetRenderState(RenderState::ZEnable, 0);
  device->SetSamplerState(0, SamplerState::MinFilter,
                          static_cast<std::uint32_t>(TextureFilter::Linear));
  device->SetSamplerState(0, SamplerState::MagFilter,
                          static_cast<std::uint32_t>(TextureFilter::Linear));
  device->SetTexture(0, texture);
  device->SetFVF(FVF::XYZRHW | FVF::Diffuse | FVF::Tex1);
  device->SetStreamSource(0, vb, 0, 28);
  for (auto _ : state) {
    device->BeginScene();
    device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2);
    device->EndScene();
    device->Present();
    device->Finish();
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullScreenQuad)
    ->ArgsProduct({{256, 1920}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vistrello::gfx

#include "bench/support/scene_frame_bench.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"

namespace vistrello::bench {

std::vector<std::uint8_t> ExampleSceneBytes(
    const std::string& kind, const std::function<void(nlohmann::ordered_json&)>& edit) {
  InitialisePlayerRuntime();
  const std::filesystem::path path =
      std::filesystem::path(VISTRELLO_SOURCE_DIR "/assets/scenes") / (kind + ".json");
  std::ifstream in(path);
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(in);
  if (edit) edit(json);
  return WriteSceneDocument(DocumentFromJson(json, path.parent_path()));
}

double FloorSecondsPerFrame(gfx::Device& device, int frames) {
  using namespace gfx;
  struct QuadVertex {
    float x, y, z, rhw;
    std::uint32_t colour;
    float u, v;
  };
  auto texture = device.CreateTexture(256, 256, 1, 0, Format::A8R8G8B8, Pool::Managed);
  auto vb = device.CreateVertexBuffer(4 * sizeof(QuadVertex), Usage::WriteOnly,
                                      FVF::XYZRHW | FVF::Diffuse | FVF::Tex1, Pool::Managed);
  const float w = kFrameWidth, h = kFrameHeight;
  const QuadVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0},
                              {w - 0.5f, -0.5f, 0, 1, 0xffffffff, 1, 0},
                              {-0.5f, h - 0.5f, 0, 1, 0xffffffff, 0, 1},
                              {w - 0.5f, h - 0.5f, 0, 1, 0xffffffff, 1, 1}};
  void* data = nullptr;
  vb->Lock(0, 0, &data);
  std::memcpy(data, quad, sizeof quad);
  vb->Unlock();
  // Every state the quad's cost depends on is set: a scene measured before
  // on the same device leaves its own (texture stages, programs) behind.
  device.SetVertexShader(nullptr);
  device.SetPixelShader(nullptr);
  device.SetRenderState(RenderState::ZEnable, 0);
  device.SetRenderState(RenderState::AlphaBlendEnable, 0);
  device.SetRenderState(RenderState::AlphaTestEnable, 0);
  device.SetRenderState(RenderState::StencilEnable, 0);
  device.SetRenderState(RenderState::FogEnable, 0);
  device.SetRenderState(RenderState::SpecularEnable, 0);
  device.SetRenderState(RenderState::CullMode, static_cast<std::uint32_t>(Cull::None));
  device.SetRenderState(RenderState::Lighting, 0);
  using TS = TextureStageState;
  device.SetTextureStageState(0, TS::ColorOp, static_cast<std::uint32_t>(TextureOp::Modulate));
  device.SetTextureStageState(0, TS::ColorArg1, TextureArg::Texture);
  device.SetTextureStageState(0, TS::ColorArg2, TextureArg::Current);
  device.SetTextureStageState(0, TS::AlphaOp, static_cast<std::uint32_t>(TextureOp::SelectArg1));
  device.SetTextureStageState(0, TS::AlphaArg1, TextureArg::Texture);
  device.SetTextureStageState(0, TS::TexCoordIndex, 0);
  device.SetTextureStageState(0, TS::TextureTransformFlags, TextureTransformFlags::Disable);
  device.SetTextureStageState(1, TS::ColorOp, static_cast<std::uint32_t>(TextureOp::Disable));
  device.SetTextureStageState(1, TS::AlphaOp, static_cast<std::uint32_t>(TextureOp::Disable));
  for (std::uint32_t stage = 1; stage < kMaxTextureStages; ++stage)
    device.SetTexture(stage, nullptr);
  device.SetSamplerState(0, SamplerState::AddressU,
                         static_cast<std::uint32_t>(TextureAddress::Wrap));
  device.SetSamplerState(0, SamplerState::AddressV,
                         static_cast<std::uint32_t>(TextureAddress::Wrap));
  device.SetSamplerState(0, SamplerState::MipFilter,
                         static_cast<std::uint32_t>(TextureFilter::None));
  device.SetSamplerState(0, SamplerState::MinFilter,
                         static_cast<std::uint32_t>(TextureFilter::Linear));
  device.SetSamplerState(0, SamplerState::MagFilter,
                         static_cast<std::uint32_t>(TextureFilter::Linear));
  device.SetTexture(0, texture);
  device.SetFVF(FVF::XYZRHW | FVF::Diffuse | FVF::Tex1);
  device.SetStreamSource(0, vb, 0, sizeof(QuadVertex));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    device.BeginScene();
    device.DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2);
    device.EndScene();
    device.Present();
    device.Finish();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

void MeasureSceneFrame(benchmark::State& state, const std::vector<std::uint8_t>& document) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(kFrameWidth, kFrameHeight, {}, &error);
  if (!device) {
    state.SkipWithError(("no headless device: " + error).c_str());
    return;
  }
  std::array<double, 10> floors{};
  FloorSecondsPerFrame(*device, 5);
  for (std::size_t i = 0; i < floors.size() / 2; ++i) floors[i] = FloorSecondsPerFrame(*device, 20);
  SceneHostSources sources;
  if (!document.empty())
    sources.loadDocument = [&document] { return LoadSceneDocumentFromBytes(document); };
  sources.picturePosition = [] { return 2u; };
  sources.prepareMusicFiles = false;
  SceneHost host(std::move(sources));
  float time = 0.0f;
  for (int i = 0; i < 5; ++i, time += 0.04f) RunUnitFrame(host, 0, *device, time);

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    RunUnitFrame(host, 0, *device, time);
    device->Finish();
    time += 0.04f;
  }
  const double frame =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // One run of the floor moves with the machine's load by more than the
  // scene's many frames do: the median of short runs before and after them.
  for (std::size_t i = floors.size() / 2; i < floors.size(); ++i)
    floors[i] = FloorSecondsPerFrame(*device, 20);
  std::sort(floors.begin(), floors.end());
  const double floor = floors[floors.size() / 2];
  state.counters["floor_ms"] = floor * 1000.0;
  state.counters["ratio_to_floor"] = frame / floor;
}

}  // namespace vistrello::bench

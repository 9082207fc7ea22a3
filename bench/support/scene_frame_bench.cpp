#include "bench/support/scene_frame_bench.h"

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
  device.SetRenderState(RenderState::ZEnable, 0);
  device.SetRenderState(RenderState::AlphaBlendEnable, 0);
  device.SetRenderState(RenderState::Lighting, 0);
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
  const double floor = FloorSecondsPerFrame(*device, 60);
  state.counters["floor_ms"] = floor * 1000.0;
  state.counters["ratio_to_floor"] = frame / floor;
}

}  // namespace vistrello::bench

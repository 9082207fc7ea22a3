// Frame cost of each light's example scene through the scene host on the
// headless device at 1920 x 1080, as a ratio to the floor every full-screen
// pass pays (one full-screen textured quad), measured side by side in the
// same run on the same device.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"

namespace vistrello {
namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

std::vector<std::uint8_t> SceneBytes(const char* kind) {
  std::ifstream in(std::string(VISTRELLO_SOURCE_DIR "/assets/scenes/") + kind + ".json");
  return WriteSceneDocument(DocumentFromJson(nlohmann::ordered_json::parse(in)));
}

struct QuadVertex {
  float x, y, z, rhw;
  std::uint32_t colour;
  float u, v;
};

// Seconds per frame of the full-screen textured quad on `device`.
double FloorSecondsPerFrame(gfx::Device& device, int frames) {
  using namespace gfx;
  auto texture = device.CreateTexture(256, 256, 1, 0, Format::A8R8G8B8, Pool::Managed);
  auto vb = device.CreateVertexBuffer(4 * 28, Usage::WriteOnly,
                                      FVF::XYZRHW | FVF::Diffuse | FVF::Tex1, Pool::Managed);
  const float w = kWidth, h = kHeight;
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
  device.SetStreamSource(0, vb, 0, 28);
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

void MeasureScene(benchmark::State& state, const char* kind) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(kWidth, kHeight, {}, &error);
  if (!device) {
    state.SkipWithError(("no headless device: " + error).c_str());
    return;
  }
  const std::vector<std::uint8_t> document = SceneBytes(kind);
  SceneHostSources sources;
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

void BM_Lake(benchmark::State& state) { MeasureScene(state, "lake"); }
void BM_WaterRings(benchmark::State& state) { MeasureScene(state, "waterrings"); }
void BM_Flame(benchmark::State& state) { MeasureScene(state, "flame"); }
void BM_GlassBall(benchmark::State& state) { MeasureScene(state, "glassball"); }
void BM_MatrixCode(benchmark::State& state) { MeasureScene(state, "matrixcode"); }
BENCHMARK(BM_Lake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaterRings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlassBall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatrixCode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vistrello

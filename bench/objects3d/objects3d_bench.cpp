// Frame cost of the 3D object layers on the headless device at 1920 x 1080, as a ratio to the
// floor every full-screen pass pays (one full-screen textured quad, measured in the same run):
// the leaves example scene with 500 copies and the butterflies example scene with 50
// butterflies, each over its background picture, through the scene host (frame move, drawing,
// present, Finish).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

// The example scene `kind` with its one layer's count set to `count` (and its model size to
// `size` when not 0), as document bytes.
std::vector<std::uint8_t> ExampleScene(const std::string& kind, unsigned count, unsigned size = 0) {
  InitialisePlayerRuntime();
  const std::filesystem::path path =
      std::filesystem::path(VISTRELLO_SOURCE_DIR "/assets/scenes") / (kind + ".json");
  std::ifstream in(path);
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(in);
  nlohmann::ordered_json& layer = json["root"]["slides"][0]["layers"][0];
  if (layer.contains("DS_3D_Obj_Ctrl")) {
    layer["DS_3D_Obj_Ctrl"]["count"] = count;
    if (size != 0) layer["DS_3D_Obj_Ctrl"]["size"] = size;
  } else {
    layer["count"] = count;
    if (size != 0) layer["itemSize"] = size;
  }
  return WriteSceneDocument(DocumentFromJson(json, path.parent_path()));
}

// Seconds per frame of the full-screen textured quad on `device`.
double FloorSecondsPerFrame(gfx::Device& device, int frames) {
  using namespace gfx;
  auto texture = device.CreateTexture(256, 256, 1, 0, Format::A8R8G8B8, Pool::Managed);
  auto vb = device.CreateVertexBuffer(4 * 28, Usage::WriteOnly,
                                      FVF::XYZRHW | FVF::Diffuse | FVF::Tex1, Pool::Managed);
  const float w = kWidth, h = kHeight;
  const SplashVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0},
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

void MeasureScene(benchmark::State& state, const std::vector<std::uint8_t>& document) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(kWidth, kHeight, {}, &error);
  if (!device) {
    state.SkipWithError(("no headless device: " + error).c_str());
    return;
  }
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

// Leaves of the example's size (itemSize 90: about 150 px long at this size, 500 of them cover
// the screen about twice over) and of a smaller size (itemSize 40).
void BM_Leaves500(benchmark::State& state) { MeasureScene(state, ExampleScene("leaves", 500)); }
BENCHMARK(BM_Leaves500)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_Leaves500Small(benchmark::State& state) {
  MeasureScene(state, ExampleScene("leaves", 500, 40));
}
BENCHMARK(BM_Leaves500Small)->Unit(benchmark::kMillisecond)->UseRealTime();

// Butterflies of the example's size (250) and of the layer's default size (100).
void BM_Butterflies50(benchmark::State& state) {
  MeasureScene(state, ExampleScene("butterflies", 50));
}
BENCHMARK(BM_Butterflies50)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_Butterflies50DefaultSize(benchmark::State& state) {
  MeasureScene(state, ExampleScene("butterflies", 50, 100));
}
BENCHMARK(BM_Butterflies50DefaultSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same slide without models: what the layer adds is the difference.
void BM_EmptyLayer(benchmark::State& state) { MeasureScene(state, ExampleScene("butterflies", 0)); }
BENCHMARK(BM_EmptyLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vistrello

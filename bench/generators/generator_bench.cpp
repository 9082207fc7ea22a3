// Generator costs on the headless device.
//
// A firework salvo and a smoke layer: one update (processes, emission, and the
// vertex fill of every quad), reported per live generator particle.
// A brush layer (the bling example scene) at 1920 x 1080: the whole frame
// through the scene host, as a ratio to the floor every full-screen pass pays
// (one full-screen textured quad, measured in the same run, as in bench_host).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "generators/generators.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "scene/scene_document.h"

namespace vistrello {
namespace {

// Runs `layer` for `state` frames of 1/30 s after a warm-up, counting the
// records it holds; reports ns per record per frame.
template <class Layer, class Count>
void RunGenerator(benchmark::State& state, const Layer& layer, Count count) {
  std::string error;
  auto device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
  if (device == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  CurrentDeviceScope scope(device.get());
  crt::srand(1);
  std::unique_ptr<DS_ABObj> object = layer.CreateRenderObject();
  auto& generator = static_cast<Layer&>(*object->owner);
  DS_TimeLineControl& timeLine = *generator.timeLine;
  float t = 0.0f;
  for (int i = 0; i < 60; ++i) object->Update(timeLine.LayerTime(t += 1.0f / 30.0f));
  double records = 0.0;
  for (auto _ : state) {
    object->Update(timeLine.LayerTime(t += 1.0f / 30.0f));
    records += static_cast<double>(count(generator));
  }
  state.counters["records"] = records / static_cast<double>(state.iterations());
  // CPU seconds per record, printed with its SI prefix (n for nanoseconds).
  state.counters["per_record"] =
      benchmark::Counter(records, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FireworkSalvo(benchmark::State& state) {
  DS_FireworkSimple firework;
  firework.rocketCount.value = 40;
  firework.sparkSize.value = 8;
  firework.rocketSpeed.SetValue(50u);
  firework.glowSize.SetValue(60u);
  firework.originClock.SetValue(50u);
  firework.position.value = {960, 540, 0};
  firework.lifetime.SetValue(150u);
  firework.rate.SetValue(40u);  // 81 sparks per second per rocket
  firework.particleSize.SetValue(10u);
  firework.launchSpeed.SetValue(20u);
  firework.emitting.value = 1;
  DS_TimeLineControl& tl = *firework.timeLine;
  tl.mode.value = 1;
  // Short invisible gaps: a salvo of 40 rockets every 2.2 s, each shedding
  // sparks that live 1.5 s.
  tl.invisibleMin.value = tl.invisibleMax.value = 10;
  tl.visibleMin.value = tl.visibleMax.value = 200;
  tl.fadeIn.SetValue(0u);
  tl.fadeOut.SetValue(0u);
  RunGenerator(state, firework, [](const DS_FireworkSimple& g) {
    return g.emitters.size() + g.liveParticles.size();
  });
}
BENCHMARK(BM_FireworkSalvo)->Unit(benchmark::kMicrosecond);

void BM_SmokeLayer(benchmark::State& state) {
  DS_Smoke smoke;
  smoke.puffLife.SetValue(150u);
  smoke.spawnRate.value = 400;
  smoke.puffSize.value = 90;
  smoke.heading.value = 90;
  smoke.originClock.SetValue(50u);
  smoke.wind.SetValue(60u);
  smoke.position.value = {960, 900, 0};
  RunGenerator(state, smoke, [](const DS_Smoke& g) { return g.puffs.size(); });
}
BENCHMARK(BM_SmokeLayer)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

// Seconds per frame of the full-screen textured quad on `device` (the floor
// of bench_host).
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

void BM_BrushLayerFrame(benchmark::State& state) {
  InitialisePlayerRuntime();
  std::ifstream in(VISTRELLO_SOURCE_DIR "/assets/scenes/bling.json");
  const std::vector<std::uint8_t> document = WriteSceneDocument(
      DocumentFromJson(nlohmann::ordered_json::parse(in), VISTRELLO_SOURCE_DIR "/assets/scenes"));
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
  const double floor = FloorSecondsPerFrame(*device, 60);
  state.counters["floor_ms"] = floor * 1000.0;
  state.counters["ratio_to_floor"] = frame / floor;
}
BENCHMARK(BM_BrushLayerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vistrello

// Generator costs on the headless device.
//
// A firework salvo and a smoke layer: one update (processes, emission, and the
// vertex fill of every quad), reported per live generator particle.
// A brush layer (the bling example scene) at 1920 x 1080: the whole frame
// through the scene host, as a ratio to the floor every full-screen pass pays
// (one full-screen textured quad, measured in the same run).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/scene_frame_bench.h"
#include "generators/firework_simple.h"
#include "generators/smoke.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"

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

void BM_BrushLayerFrame(benchmark::State& state) {
  bench::MeasureSceneFrame(state, bench::ExampleSceneBytes("bling"));
}
BENCHMARK(BM_BrushLayerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vistrello

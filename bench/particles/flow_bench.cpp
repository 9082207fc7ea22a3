// Cost of one frame of a flow layer with 10 000 bubbles: the particle update
// (motion, wobble, the four edges, colour) and the vertex fill, on the
// headless device. Reported per particle.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "params/random.h"
#include "particles/particle_constructors.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "scene/scene_size.h"

namespace vistrello {
namespace {

constexpr unsigned kBubbles = 10000;

void BM_FlowFrame(benchmark::State& state) {
  std::string error;
  auto device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
  if (device == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  CurrentDeviceScope scope(device.get());
  PublishSceneSize(1920.0f, 1080.0f);
  crt::srand(1);
  DS_FlowConstructor flow;
  flow.spriteCount.value = kBubbles;
  flow.spriteSize.value = 68;
  flow.direction.value = 147;
  flow.baseSpeed = 250.0f;
  flow.speed.value = 5;
  flow.wobbleRate.value = 4;
  flow.sizeScaleMin = 0.6f;
  std::unique_ptr<DS_ABObj> object = flow.CreateRenderObject();
  auto& sprites = static_cast<DS_SpriteArrayObj&>(*object);
  if (sprites.vertexBuffer == nullptr) {
    state.SkipWithError("no vertex buffer");
    return;
  }
  float t = 0.0f;
  for (auto _ : state) {
    object->Update(t += 0.033f);
    benchmark::DoNotOptimize(sprites.particles.front()->position);
  }
  state.counters["per_particle"] = benchmark::Counter(
      static_cast<double>(kBubbles),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vistrello

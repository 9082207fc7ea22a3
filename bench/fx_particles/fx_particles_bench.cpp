// Per-particle cost of the effect-particle layers: the explosion and the
// discharge with 2,000 particles each, one frame's update (clock, particle
// rule, vertex fill) on the headless device, in ns per particle per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "host/player_runtime.h"
#include "lights/background_view.h"
#include "params/random.h"
#include "particles/discharge_fx.h"
#include "particles/explosion.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_size.h"

namespace vistrello {
namespace {

constexpr unsigned kParticles = 2000;

// Sets up the surroundings a layer's object is built in, then times Update alone, with no draw
// calls of its own. Locals are destroyed in reverse order, so the object goes first, while the
// manager, view and device still exist; keep the declarations in this order.
template <class Layer>
void MeasureUpdate(benchmark::State& state, Layer& layer) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
  if (!device) {
    state.SkipWithError(("no headless device: " + error).c_str());
    return;
  }
  CurrentDeviceScope deviceScope(device.get());
  BackgroundView view;
  CurrentBackgroundViewScope viewScope(&view);
  DS_DocResManager manager;
  CurrentResourceManagerScope managerScope(&manager);
  PublishSceneSize(1920.0f, 1080.0f);
  // Reseeding on every call makes repeated runs start from the same random sequence.
  crt::srand(1);
  // Set before the object is created; the counter below assumes this same number of particles.
  layer.spriteCount.value = kParticles;
  std::unique_ptr<DS_ABObj> object = layer.CreateRenderObject();
  float time = 0.0f;
  for (auto _ : state) {
    // Time keeps advancing across iterations, so each update sees a new moment 0.04 later.
    time += 0.04f;
    object->Update(time);
  }
  // Inverting the rate gives seconds per particle update: 1000 iterations in 0.1 s would be 0.1 /
  // 2,000,000, printed as 50n.
  state.counters["ns_per_particle"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kParticles,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ExplosionUpdate(benchmark::State& state) {
  DS_ExplosionConstructor explosion;
  // The centre of the 1920 x 1080 scene published in MeasureUpdate.
  explosion.position.value = D3DXVECTOR3{960, 540, 0};
  MeasureUpdate(state, explosion);
}
BENCHMARK(BM_ExplosionUpdate);

void BM_DischargeUpdate(benchmark::State& state) {
  DS_DischargeFXConstructor discharge;
  discharge.boltStart.value = D3DXVECTOR3{100, 100, 0};
  discharge.boltEnd.value = D3DXVECTOR3{1800, 900, 0};
  MeasureUpdate(state, discharge);
}
BENCHMARK(BM_DischargeUpdate);

}  // namespace
}  // namespace vistrello

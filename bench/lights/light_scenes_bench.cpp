// Frame cost of each light's example scene through the scene host on the
// headless device at 1920 x 1080, as a ratio to the full-screen-quad floor,
// measured side by side in the same run.
#include <benchmark/benchmark.h>

#include "bench/support/scene_frame_bench.h"

namespace vistrello {
namespace {

void MeasureLight(benchmark::State& state, const char* kind) {
  bench::MeasureSceneFrame(state, bench::ExampleSceneBytes(kind));
}

void BM_Lake(benchmark::State& state) { MeasureLight(state, "lake"); }
void BM_WaterRings(benchmark::State& state) { MeasureLight(state, "waterrings"); }
void BM_Flame(benchmark::State& state) { MeasureLight(state, "flame"); }
void BM_GlassBall(benchmark::State& state) { MeasureLight(state, "glassball"); }
void BM_MatrixCode(benchmark::State& state) { MeasureLight(state, "matrixcode"); }
BENCHMARK(BM_Lake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaterRings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlassBall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatrixCode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vistrello

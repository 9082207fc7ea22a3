// Frame cost of the 3D object layers on the headless device at 1920 x 1080, as a ratio to the
// floor every full-screen pass pays (one full-screen textured quad, measured in the same run):
// the leaves example scene with 500 copies and the butterflies example scene with 50
// butterflies, each over its background picture, through the scene host (frame move, drawing,
// present, Finish).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/scene_frame_bench.h"

namespace vistrello {
namespace {

// The example scene `kind` with its one layer's count set to `count` (and its model size to
// `size` when not 0), as document bytes.
std::vector<std::uint8_t> ExampleScene(const std::string& kind, unsigned count, unsigned size = 0) {
  return bench::ExampleSceneBytes(kind, [&](nlohmann::ordered_json& json) {
    nlohmann::ordered_json& layer = json["root"]["slides"][0]["layers"][0];
    if (layer.contains("DS_3D_Obj_Ctrl")) {
      layer["DS_3D_Obj_Ctrl"]["count"] = count;
      if (size != 0) layer["DS_3D_Obj_Ctrl"]["size"] = size;
    } else {
      layer["count"] = count;
      if (size != 0) layer["itemSize"] = size;
    }
  });
}

void MeasureScene(benchmark::State& state, const std::vector<std::uint8_t>& document) {
  bench::MeasureSceneFrame(state, document);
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

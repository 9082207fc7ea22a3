// Frame cost of the scene host on the headless device at 1920 x 1080, per
// frame (frame move, drawing, present, Finish) and as a ratio to the floor
// every full-screen pass pays: one full-screen textured quad, measured in the
// same run. Two scenes: a slide with a plain light and no layers (picture,
// borders, fade quad), and the built-in underwater scene.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/scene_frame_bench.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "lights/light_base.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"
#include "scene/slide.h"

namespace vistrello {
namespace {

// A 24-bit BMP of w x h pixels with a colour gradient.
std::vector<std::uint8_t> GradientBmp(int w, int h) {
  const int rowBytes = (w * 3 + 3) & ~3;
  std::vector<std::uint8_t> out = {'B', 'M'};
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::uint32_t v : {54u + static_cast<std::uint32_t>(rowBytes * h), 0u, 54u, 40u}) put(v, 4);
  put(static_cast<std::uint32_t>(w), 4);
  put(static_cast<std::uint32_t>(h), 4);
  put(1, 2);
  put(24, 2);
  for (std::uint32_t v : {0u, static_cast<std::uint32_t>(rowBytes * h), 2835u, 2835u, 0u, 0u})
    put(v, 4);
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      put(static_cast<std::uint32_t>(x * 255 / w), 1);
      put(static_cast<std::uint32_t>(row * 255 / h), 1);
      put(128, 1);
    }
    for (int pad = w * 3; pad < rowBytes; ++pad) out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> PlainLightDocument() {
  const ResourceKey key{u"C:\\pictures\\gradient.bmp", 1};
  SceneDocument document;
  document.header = kDocumentHeader;
  auto slide = MakeShared<DS_SlideContainer>();
  slide->light = MakeShared<DS_2D_Light>();
  slide->light->image.name = key.name;
  slide->light->image.stamp = key.stamp;
  document.root->slides.push_back(slide);
  ResourceRecord record;
  record.data = GradientBmp(1600, 900);
  record.sourcePath = key.name;
  document.resources.imageTable[key] = {record};
  return WriteSceneDocument(document);
}

void MeasureScene(benchmark::State& state, const std::vector<std::uint8_t>& document) {
  bench::MeasureSceneFrame(state, document);
}

void BM_PlainLightSlide(benchmark::State& state) { MeasureScene(state, PlainLightDocument()); }
BENCHMARK(BM_PlainLightSlide)->Unit(benchmark::kMillisecond)->UseRealTime();

// The built-in scene: the underwater light composes the picture and two bubble
// layers into a texture and draws it through the distortion effect.
void BM_DefaultScene(benchmark::State& state) { MeasureScene(state, {}); }
BENCHMARK(BM_DefaultScene)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vistrello

// --- Effect, text, explosion and discharge layers ---
//
// Each example scene of assets/scenes/ with one such layer over its picture,
// as a ratio to the same floor (the plain slide above is the baseline).

namespace vistrello {
namespace {

const bool kExampleScenesRegistered = [] {
  for (const char* kind :
       {"move", "waterfall", "cloud", "expand", "radialwave", "rotation", "bend", "waves", "water",
        "light", "light2", "statictext", "scrollingtext", "explosion", "dischargefx"}) {
    benchmark::RegisterBenchmark(
        (std::string("BM_EffectScene/") + kind).c_str(),
        [kind](benchmark::State& state) { MeasureScene(state, bench::ExampleSceneBytes(kind)); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace vistrello

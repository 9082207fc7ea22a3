// Frame cost of the scene host on the headless device at 1920 x 1080, per
// frame (frame move, drawing, present, Finish) and as a ratio to the floor
// every full-screen pass pays: one full-screen textured quad, measured in the
// same run. Two scenes: a slide with a plain light and no layers (picture,
// borders, fade quad), and the built-in underwater scene.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "lights/light_base.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"
#include "scene/slide.h"

namespace vistrello {
namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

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

// Frames of the scene `document` gives (the built-in one when empty) on a
// fresh device, after a few frames of warm-up, then the floor on the same device.
void MeasureScene(benchmark::State& state, const std::vector<std::uint8_t>& document) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(kWidth, kHeight, {}, &error);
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

std::vector<std::uint8_t> ExampleSceneDocument(const std::string& kind) {
  std::ifstream in(std::string(VISTRELLO_SOURCE_DIR "/assets/scenes/") + kind + ".json");
  return WriteSceneDocument(DocumentFromJson(nlohmann::ordered_json::parse(in)));
}

const bool kExampleScenesRegistered = [] {
  for (const char* kind :
       {"move", "waterfall", "cloud", "expand", "radialwave", "rotation", "bend", "waves", "water",
        "light", "light2", "statictext", "scrollingtext", "explosion", "dischargefx"}) {
    benchmark::RegisterBenchmark(
        (std::string("BM_EffectScene/") + kind).c_str(),
        [kind](benchmark::State& state) { MeasureScene(state, ExampleSceneDocument(kind)); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace vistrello

// The cost of a frame pass by pass: each scene named on the command line is
// played through the scene host at 1920 x 1080 on the headless device, and
// every draw, clear and present of its frames is timed on its own (the device
// finished before and after it). Printed per pass, in frame order: the
// median time over the frames, in milliseconds and in floors (one
// full-screen textured quad, measured beside it); then the frame's whole
// time without the per-pass waits, as the frame benchmarks measure it.
// A pass timed alone pays for storing its target once more: a clear, which
// the rasteriser otherwise folds into the tiles of the draws after it, looks
// dearer here than it is in the frame.
//
//   bench_passes [scene...]    scenes: builtin, underwater (its slide
//                              without layers), leaves500,
//                              leaves500small, or an example scene's name
//                              (lake, flame, explosion, ...); all without one
//   bench_passes --frames N scene
//                              only draws N frames of the scene (or of the
//                              floor, for "floor") after a warm-up, for an
//                              instruction count under callgrind (see
//                              MeasuredFrames)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/support/scene_frame_bench.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "render/current_device.h"
#include "render/pass_profile_device.h"
#include "scene/scene_document.h"

namespace vistrello {
namespace {

constexpr int kWarmUp = 5, kFrames = 15;

std::vector<std::uint8_t> Leaves(unsigned count, unsigned size) {
  return bench::ExampleSceneBytes("leaves", [&](nlohmann::ordered_json& json) {
    nlohmann::ordered_json& layer = json["root"]["slides"][0]["layers"][0];
    nlohmann::ordered_json& control =
        layer.contains("DS_3D_Obj_Ctrl") ? layer["DS_3D_Obj_Ctrl"] : layer;
    control["count"] = count;
    if (size != 0) control[layer.contains("DS_3D_Obj_Ctrl") ? "size" : "itemSize"] = size;
  });
}

std::vector<std::uint8_t> SceneBytes(const std::string& name) {
  if (name == "builtin") return {};
  if (name == "underwater") {
    // The built-in scene's slide without its layers: the light alone.
    return bench::ExampleSceneBytes("default", [](nlohmann::ordered_json& json) {
      json["root"]["slides"][0]["layers"] = nlohmann::ordered_json::array();
      json["root"]["musicFiles"] = nlohmann::ordered_json::array();
    });
  }
  if (name == "leaves500") return Leaves(500, 0);
  if (name == "leaves500small") return Leaves(500, 40);
  return bench::ExampleSceneBytes(name);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Profile(const std::string& name) {
  std::string error;
  auto device = gfx::CreateHeadlessDevice(bench::kFrameWidth, bench::kFrameHeight, {}, &error);
  auto floorDevice = gfx::CreateHeadlessDevice(bench::kFrameWidth, bench::kFrameHeight, {}, &error);
  if (!device || !floorDevice) {
    std::fprintf(stderr, "bench_passes: no headless device: %s\n", error.c_str());
    return 1;
  }
  bench::FloorQuad floor(*floorDevice);
  for (int i = 0; i < 5; ++i) floor.Frame();
  PassProfileDevice profiled(*device);
  const std::vector<std::uint8_t> document = SceneBytes(name);
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> times;
  std::vector<double> floors, frames, wholeFrames, wholeFloors;
  {
    SceneHostSources sources;
    if (!document.empty())
      sources.loadDocument = [&document] { return LoadSceneDocumentFromBytes(document); };
    sources.picturePosition = [] { return 2u; };
    sources.prepareMusicFiles = false;
    SceneHost host(std::move(sources));
    float time = 0.0f;
    for (int i = 0; i < kWarmUp; ++i, time += 0.04f) RunUnitFrame(host, 0, profiled, time);
    for (int frame = 0; frame < kFrames; ++frame, time += 0.04f) {
      profiled.StartRecording();
      RunUnitFrame(host, 0, profiled, time);
      profiled.Finish();
      std::map<std::string, int> seen;
      double total = 0.0;
      for (const PassRecord& pass : profiled.TakeFrame()) {
        // The n-th pass of a label in the frame is a pass of its own.
        const std::string key = pass.label + " #" + std::to_string(++seen[pass.label]);
        if (!times.contains(key)) order.push_back(key);
        times[key].push_back(pass.seconds);
        total += pass.seconds;
      }
      frames.push_back(total);
      floors.push_back(floor.Frame());
      // The same frame's cost without the waits between passes.
      time += 0.04f;
      const auto start = std::chrono::steady_clock::now();
      RunUnitFrame(host, 0, profiled, time);
      profiled.Finish();
      wholeFrames.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      wholeFloors.push_back(floor.Frame());
    }
  }
  SetCurrentDevice(nullptr);
  const double floorMs = Median(floors) * 1000.0;
  std::printf("== %s (floor %.2f ms)\n", name.c_str(), floorMs);
  int fullScreen = 0;
  for (const std::string& key : order) {
    const double ms = Median(times[key]) * 1000.0;
    const double floors_ = floorMs > 0.0 ? ms / floorMs : 0.0;
    if (floors_ >= 0.5) ++fullScreen;
    std::printf("  %7.2f ms %5.2f floors  %s%s\n", ms, floors_, key.c_str(),
                times[key].size() < static_cast<std::size_t>(kFrames) ? " (not every frame)" : "");
  }
  double whole = 0.0, wholeFloor = 0.0;
  for (std::size_t i = 0; i < wholeFrames.size(); ++i) {
    whole += wholeFrames[i];
    wholeFloor += wholeFloors[i];
  }
  std::printf(
      "  passes costing half a floor or more: %d; sum of passes %.2f ms (%.2f floors); "
      "frame without the waits %.2f floors\n",
      fullScreen, Median(frames) * 1000.0, floorMs > 0.0 ? Median(frames) * 1000.0 / floorMs : 0.0,
      wholeFloor > 0.0 ? whole / wholeFloor : 0.0);
  return 0;
}

// The frames an instruction count is taken over: callgrind is told to count
// only inside this function (--toggle-collect=*MeasuredFrames*), after a
// warm-up long enough for the slide's fade-in to end and the shader variants
// to be compiled.
// It also prints the CPU time they took (every thread of the process, the
// rasteriser's too), per frame.
[[gnu::noinline]] void MeasuredFrames(const std::function<void()>& frame, int frames) {
  const auto cpuSeconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  };
  const double start = cpuSeconds();
  for (int i = 0; i < frames; ++i) frame();
  if (frames > 0) std::printf("cpu per frame: %.3f ms\n", (cpuSeconds() - start) * 1000.0 / frames);
}

constexpr int kCountWarmUp = 30;

int DrawFrames(const std::string& name, int frames) {
  std::string error;
  auto device = gfx::CreateHeadlessDevice(bench::kFrameWidth, bench::kFrameHeight, {}, &error);
  if (!device) {
    std::fprintf(stderr, "bench_passes: no headless device: %s\n", error.c_str());
    return 1;
  }
  if (name == "floor") {
    bench::FloorQuad floor(*device);
    for (int i = 0; i < kCountWarmUp; ++i) floor.Frame();
    MeasuredFrames([&] { floor.Frame(); }, frames);
    return 0;
  }
  const std::vector<std::uint8_t> document = SceneBytes(name);
  {
    SceneHostSources sources;
    if (!document.empty())
      sources.loadDocument = [&document] { return LoadSceneDocumentFromBytes(document); };
    sources.picturePosition = [] { return 2u; };
    sources.prepareMusicFiles = false;
    SceneHost host(std::move(sources));
    float time = 0.0f;
    const auto frame = [&] {
      RunUnitFrame(host, 0, *device, time);
      device->Finish();
      time += 0.04f;
    };
    for (int i = 0; i < kCountWarmUp; ++i) frame();
    MeasuredFrames(frame, frames);
  }
  SetCurrentDevice(nullptr);
  return 0;
}

}  // namespace
}  // namespace vistrello

int main(int argc, char** argv) {
  vistrello::InitialisePlayerRuntime();
  if (argc == 4 && std::string(argv[1]) == "--frames")
    return vistrello::DrawFrames(argv[3], std::atoi(argv[2]));
  std::vector<std::string> scenes(argv + 1, argv + argc);
  if (scenes.empty())
    scenes = {"builtin",   "underwater", "lake",      "waterrings",     "flame",
              "glassball", "matrixcode", "leaves500", "leaves500small", "explosion"};
  int status = 0;
  for (const std::string& scene : scenes) status |= vistrello::Profile(scene);
  return status;
}

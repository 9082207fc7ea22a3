// What the frame-cost benchmarks share. A scene's frame through the scene host
// (frame move, drawing, present, Finish) on the headless device at 1920 x 1080
// is reported as a ratio to the floor every full-screen pass pays: one
// full-screen textured quad, measured in the same run, frame by frame beside
// the scene's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace vistrello::bench {

constexpr std::uint32_t kFrameWidth = 1920, kFrameHeight = 1080;

// The example scene assets/scenes/<kind>.json as document bytes, the files it
// names taken relative to it; `edit` changes the JSON first when given.
std::vector<std::uint8_t> ExampleSceneBytes(
    const std::string& kind, const std::function<void(nlohmann::ordered_json&)>& edit = {});

// The full-screen textured quad every full-screen pass pays: made on
// `device` with every state its cost depends on set, then drawn, presented
// and finished by Frame, which returns the seconds it took.
class FloorQuad {
 public:
  explicit FloorQuad(gfx::Device& device);
  double Frame();

 private:
  void SetStates();
  gfx::Device& device_;
  std::shared_ptr<gfx::Texture> texture_;
  std::shared_ptr<gfx::VertexBuffer> vertices_;
};

// Frames of the scene `document` gives (the built-in one when empty) on a
// fresh device after a few frames of warm-up, each followed by a frame of
// the floor on a second device (not timed with the scene). Counters: fps,
// floor_ms and ratio_to_floor.
void MeasureSceneFrame(benchmark::State& state, const std::vector<std::uint8_t>& document);

}  // namespace vistrello::bench

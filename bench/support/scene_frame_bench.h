// What the frame-cost benchmarks share. A scene's frame through the scene host
// (frame move, drawing, present, Finish) on the headless device at 1920 x 1080
// is reported as a ratio to the floor every full-screen pass pays: one
// full-screen textured quad, measured in the same run on the same device.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vistrello::gfx {
class Device;
}

namespace vistrello::bench {

constexpr std::uint32_t kFrameWidth = 1920, kFrameHeight = 1080;

// The example scene assets/scenes/<kind>.json as document bytes, the files it
// names taken relative to it; `edit` changes the JSON first when given.
std::vector<std::uint8_t> ExampleSceneBytes(
    const std::string& kind, const std::function<void(nlohmann::ordered_json&)>& edit = {});

// Seconds per frame of the full-screen textured quad on `device`.
double FloorSecondsPerFrame(gfx::Device& device, int frames);

// Frames of the scene `document` gives (the built-in one when empty) on a
// fresh device after a few frames of warm-up, then the floor on the same
// device. Counters: fps, floor_ms and ratio_to_floor.
void MeasureSceneFrame(benchmark::State& state, const std::vector<std::uint8_t>& document);

}  // namespace vistrello::bench

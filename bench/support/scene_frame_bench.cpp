/*
 * Builds scene documents from the example JSON files and times their frames against a plain
 * textured quad, so that results can be compared as ratios rather than raw times. FloorQuad
 * prepares its buffer and device states once, in its constructor, and its Frame then only draws
 * and relies on those states still being in force. MeasureSceneFrame keeps the scene and the quad
 * on separate devices for that reason and takes one frame of each in turn. The two running sums of
 * seconds become the reported counters after the loop.
 */
#include "bench/support/scene_frame_bench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "scene/scene_document.h"

namespace vistrello::bench {

// The edit works on the parsed JSON before it is converted to a document, so file names it adds
// are also taken relative to the scenes folder. A scene that cannot be opened ends the whole
// process with status 2, while malformed JSON makes the parser throw.
std::vector<std::uint8_t> ExampleSceneBytes(
    const std::string& kind, const std::function<void(nlohmann::ordered_json&)>& edit) {
  InitialisePlayerRuntime();
  const std::filesystem::path path =
      std::filesystem::path(VISTRELLO_SOURCE_DIR "/assets/scenes") / (kind + ".json");
  std::ifstream in(path);
  if (!in) {
    // A benchmark names its scenes by example name (lake, flame, ...), not by path.
    std::fprintf(stderr, "%s: no example scene \"%s\" (assets/scenes/NAME.json)\n",
                 path.string().c_str(), kind.c_str());
    std::exit(2);
  }
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(in);
  if (edit) edit(json);
  return WriteSceneDocument(DocumentFromJson(json, path.parent_path()));
}

namespace {

// A vertex of the floor quad: pre-transformed, coloured, textured.
struct QuadVertex {
  // The member order must follow the FVF given to the buffer and to SetFVF: four position floats,
  // the packed diffuse colour, then one texture coordinate pair. That is 16 + 4 + 8 = 28 bytes,
  // which is also the stream's stride.
  float x, y, z, rhw;
  std::uint32_t colour;
  float u, v;
};

}  // namespace

FloorQuad::FloorQuad(gfx::Device& device) : device_(device) {
  using namespace gfx;
  texture_ = device.CreateTexture(256, 256, 1, 0, Format::A8R8G8B8, Pool::Managed);
  vertices_ = device.CreateVertexBuffer(4 * sizeof(QuadVertex), Usage::WriteOnly,
                                        FVF::XYZRHW | FVF::Diffuse | FVF::Tex1, Pool::Managed);
  const float w = kFrameWidth, h = kFrameHeight;
  // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes the edges
  // run from -0.5 to 1919.5 and from -0.5 to 1079.5, covering each pixel once. The corners go top
  // left, top right, bottom left, bottom right, the order a two-triangle strip needs.
  const QuadVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0},
                              {w - 0.5f, -0.5f, 0, 1, 0xffffffff, 1, 0},
                              {-0.5f, h - 0.5f, 0, 1, 0xffffffff, 0, 1},
                              {w - 0.5f, h - 0.5f, 0, 1, 0xffffffff, 1, 1}};
  void* data = nullptr;
  if (vertices_ != nullptr && Succeeded(vertices_->Lock(0, 0, &data)) && data != nullptr) {
    std::memcpy(data, quad, sizeof quad);
    vertices_->Unlock();
  }
  SetStates();
}

void FloorQuad::SetStates() {
  using namespace gfx;
  gfx::Device& device = device_;
  // Every state the quad's cost depends on is set: a scene measured before
  // on the same device leaves its own (texture stages, programs) behind.
  device.SetVertexShader(nullptr);
  device.SetPixelShader(nullptr);
  device.SetRenderState(RenderState::ZEnable, 0);
  device.SetRenderState(RenderState::AlphaBlendEnable, 0);
  device.SetRenderState(RenderState::AlphaTestEnable, 0);
  device.SetRenderState(RenderState::StencilEnable, 0);
  device.SetRenderState(RenderState::FogEnable, 0);
  device.SetRenderState(RenderState::SpecularEnable, 0);
  device.SetRenderState(RenderState::CullMode, static_cast<std::uint32_t>(Cull::None));
  device.SetRenderState(RenderState::Lighting, 0);
  using TS = TextureStageState;
  // In stage 0 Current means the vertex's diffuse colour. It is white here, so the multiplication
  // leaves the texel's colour as it was.
  device.SetTextureStageState(0, TS::ColorOp, static_cast<std::uint32_t>(TextureOp::Modulate));
  device.SetTextureStageState(0, TS::ColorArg1, TextureArg::Texture);
  device.SetTextureStageState(0, TS::ColorArg2, TextureArg::Current);
  device.SetTextureStageState(0, TS::AlphaOp, static_cast<std::uint32_t>(TextureOp::SelectArg1));
  device.SetTextureStageState(0, TS::AlphaArg1, TextureArg::Texture);
  device.SetTextureStageState(0, TS::TexCoordIndex, 0);
  device.SetTextureStageState(0, TS::TextureTransformFlags, TextureTransformFlags::Disable);
  // A disabled colour operation ends the texture cascade, so stage 0 alone decides the pixel.
  device.SetTextureStageState(1, TS::ColorOp, static_cast<std::uint32_t>(TextureOp::Disable));
  device.SetTextureStageState(1, TS::AlphaOp, static_cast<std::uint32_t>(TextureOp::Disable));
  for (std::uint32_t stage = 1; stage < kMaxTextureStages; ++stage)
    device.SetTexture(stage, nullptr);
  device.SetSamplerState(0, SamplerState::AddressU,
                         static_cast<std::uint32_t>(TextureAddress::Wrap));
  device.SetSamplerState(0, SamplerState::AddressV,
                         static_cast<std::uint32_t>(TextureAddress::Wrap));
  device.SetSamplerState(0, SamplerState::MipFilter,
                         static_cast<std::uint32_t>(TextureFilter::None));
  device.SetSamplerState(0, SamplerState::MinFilter,
                         static_cast<std::uint32_t>(TextureFilter::Linear));
  device.SetSamplerState(0, SamplerState::MagFilter,
                         static_cast<std::uint32_t>(TextureFilter::Linear));
  device.SetTexture(0, texture_);
  device.SetFVF(FVF::XYZRHW | FVF::Diffuse | FVF::Tex1);
  device.SetStreamSource(0, vertices_, 0, sizeof(QuadVertex));
}

double FloorQuad::Frame() {
  const auto start = std::chrono::steady_clock::now();
  device_.BeginScene();
  device_.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  device_.EndScene();
  device_.Present();
  // Drawing calls may return before the pixels are done; waiting here puts the rendering itself
  // inside the measured time.
  device_.Finish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MeasureSceneFrame(benchmark::State& state, const std::vector<std::uint8_t>& document) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(kFrameWidth, kFrameHeight, {}, &error);
  // The floor is drawn on a device of its own, in its default states, one
  // frame after each of the scene's: the two are measured side by side, so a
  // change in the machine's speed moves both alike.
  auto floorDevice = gfx::CreateHeadlessDevice(kFrameWidth, kFrameHeight, {}, &error);
  if (!device || !floorDevice) {
    state.SkipWithError(("no headless device: " + error).c_str());
    return;
  }
  FloorQuad floor(*floorDevice);
  for (int i = 0; i < 5; ++i) floor.Frame();
  double sceneSeconds = 0.0, floorSeconds = 0.0;
  {
    SceneHostSources sources;
    // With no loader set the host falls back to the built-in scene. The lambda holds a reference,
    // so the document has to outlive the host.
    if (!document.empty())
      sources.loadDocument = [&document] { return LoadSceneDocumentFromBytes(document); };
    sources.picturePosition = [] { return 2u; };
    sources.prepareMusicFiles = false;
    SceneHost host(std::move(sources));
    float time = 0.0f;
    // Scene time advances 0.04 a frame, so the first measured frame is at about 0.2.
    for (int i = 0; i < 5; ++i, time += 0.04f) RunUnitFrame(host, 0, *device, time);

    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      RunUnitFrame(host, 0, *device, time);
      device->Finish();
      sceneSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      time += 0.04f;
      // The pause keeps the quad out of the benchmark's own clock, and so out of fps; the quad's
      // time comes from the value Frame returns.
      state.PauseTiming();
      floorSeconds += floor.Frame();
      state.ResumeTiming();
    }
  }
  // The host is already gone at this point, and the device is destroyed on return, so it must not
  // remain the current one.
  SetCurrentDevice(nullptr);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  const double floorPerFrame = floorSeconds / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floorPerFrame * 1000.0;
  // Both sums cover the same number of frames, so their quotient equals the ratio of the mean
  // frame times: 0.6 s of scene against 0.2 s of floor gives 3. A floor sum of zero reports 0
  // instead of dividing.
  state.counters["ratio_to_floor"] = floorSeconds > 0.0 ? sceneSeconds / floorSeconds : 0.0;
}

}  // namespace vistrello::bench

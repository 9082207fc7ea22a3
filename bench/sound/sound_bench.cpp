// The cost of sound per frame: the sound example with four sound layers (two
// WAV, two MP3) and its music, at 640 x 480 and 25 frames a second, once
// without sound (no mixer: the layers read their data but nothing plays) and
// once with every sound playing through the mixer, whose 1/25 s of samples
// per frame are taken as the device would take them. The two runs alternate
// in blocks on the same device, so load on the machine hits both alike;
// `extra_percent` is the frame time with sound over the time without, minus 1.
// Also the mixer alone: five voices for one frame's samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/offline_audio.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"
#include "sound/mixer.h"
#include "sound/sound_system.h"

namespace vistrello {
namespace {

constexpr double kFps = 25.0;

std::vector<std::uint8_t> FourSoundScene() {
  std::ifstream in(VISTRELLO_SOURCE_DIR "/assets/scenes/sound.json");
  auto scene = nlohmann::ordered_json::parse(in);
  auto& sounds = scene["root"]["slides"][0]["soundLayers"];
  const auto wav = sounds[0], mp3 = sounds[1];
  sounds.push_back(wav);
  sounds.push_back(mp3);
  sounds[0]["DS_Sound_Ctrl"]["DS_ABObj_Constructor"]["timeLine"]["mode"] = 0;  // always playing
  return WriteSceneDocument(DocumentFromJson(scene, VISTRELLO_SOURCE_DIR "/assets/scenes"));
}

struct Player {
  std::optional<OfflineAudio> audio;
  std::optional<SceneHost> host;
  double time = 0.0;

  Player(const std::vector<std::uint8_t>& document, gfx::Device& device, bool withSound) {
    if (withSound) audio.emplace(0.0, kFps);
    SceneHostSources sources;
    sources.loadDocument = [&document] { return LoadSceneDocumentFromBytes(document); };
    sources.picturePosition = [] { return 2u; };
    sources.prepareMusicFiles = false;
    sources.soundSettings = [] { return SoundSettings{}; };
    host.emplace(std::move(sources));
    // Loading (the second frame) gives the layers their voices in the mixer
    // made current above, or none.
    for (int i = 0; i < 5; ++i) Frame(device);
    if (audio) audio->MixSpan(0);
  }

  void Frame(gfx::Device& device) {
    if (audio) audio->BeforeFrame(*host, time);
    RunUnitFrame(*host, 0, device, static_cast<float>(time));
    device.Finish();
    time += 1.0 / kFps;
  }
};

void BM_SoundPerFrame(benchmark::State& state) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(640, 480, {}, &error);
  if (!device) {
    state.SkipWithError(("no headless device: " + error).c_str());
    return;
  }
  const std::vector<std::uint8_t> document = FourSoundScene();
  crt::srand(1);
  Player silent(document, *device, false);
  Player sounding(document, *device, true);
  constexpr int kBlock = 10;
  double silentSeconds = 0.0, soundSeconds = 0.0;
  long frames = 0;
  for (auto _ : state) {
    for (Player* player : {&silent, &sounding}) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBlock; ++i) player->Frame(*device);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (player == &silent ? silentSeconds : soundSeconds) += seconds;
    }
    frames += kBlock;
  }
  state.counters["frame_ms_silent"] = silentSeconds * 1000.0 / static_cast<double>(frames);
  state.counters["frame_ms_sound"] = soundSeconds * 1000.0 / static_cast<double>(frames);
  state.counters["extra_percent"] = (soundSeconds / silentSeconds - 1.0) * 100.0;
}
BENCHMARK(BM_SoundPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// The mixer alone: four layers and the music for one frame (1/25 s).
void BM_MixOneFrame(benchmark::State& state) {
  std::ifstream in(VISTRELLO_SOURCE_DIR "/assets/sounds/bubbles.mp3", std::ios::binary);
  auto mp3 = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                               std::istreambuf_iterator<char>());
  std::ifstream wavIn(VISTRELLO_SOURCE_DIR "/assets/sounds/bubble.wav", std::ios::binary);
  auto wav = std::make_shared<const std::vector<std::uint8_t>>(
      std::istreambuf_iterator<char>(wavIn), std::istreambuf_iterator<char>());
  sound::Mixer mixer;
  std::string problem;
  for (int i = 0; i < 5; ++i) {
    const auto clip = (i % 2 == 0) ? sound::SoundClip::FromMp3(mp3, problem)
                                   : sound::SoundClip::FromWav(wav, problem);
    const auto voice = mixer.CreateVoice(clip);
    mixer.SetPan(voice, 1000 * i - 2000);
    mixer.Play(voice, true);
  }
  std::vector<std::int16_t> out(2 * 1764);
  for (auto _ : state) {
    mixer.Mix(out.data(), 1764);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MixOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vistrello

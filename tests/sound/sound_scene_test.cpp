// Whole scenes with sound, played headless on a fixed clock with the offline
// mix, measured on the written samples: when sound layers start and how long
// they last, levels, mute, pans, the music's order and loop, and that sound
// never changes a frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/offline_audio.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "sound/sound_system.h"
#include "tests/sound/sound_test_util.h"
#include "tests/support/example_scene.h"

namespace vistrello {
namespace {

using json = nlohmann::ordered_json;
using namespace sound::test;

constexpr double kFps = 25.0;
constexpr std::size_t kFrameSamples = 44100 / 25;

class SoundSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
  void TearDown() override {
    sound::SetCurrentMixer(nullptr);
    std::error_code ignored;
    for (const std::filesystem::path& path : files_) std::filesystem::remove(path, ignored);
  }

  // The sound example without its sounds (and, unless asked, without its
  // bubbles, so the frames are quick).
  static json BaseScene(bool keepLayers = false) {
    json scene = testing::LoadExampleSceneJson("sound");
    json& slide = scene["root"]["slides"][0];
    if (!keepLayers) slide["layers"] = json::array();
    slide["soundLayers"] = json::array();
    scene["root"]["musicFiles"] = json::array();
    scene["resources"]["genericTable"] = json::array();
    return scene;
  }

  // Writes `bytes` to a file of the test's folder; its path. The name carries the test's own
  // name and process: CTest runs the tests of this file side by side, and several of them
  // write a "loop.wav" of their own.
  std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("sound_scene_" + test + "_" + std::to_string(::getpid()) + "_" + name);
    files_.push_back(path);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // A WAV layer playing `wav`, linked as (name, 1).
  void AddWavLayer(json& scene, const std::string& name, const std::vector<std::uint8_t>& wav,
                   unsigned volume, unsigned balance, int mode, unsigned invisible = 100) {
    scene["resources"]["genericTable"].push_back(
        {{"name", name},
         {"stamp", 1},
         {"records", {{{"file", File(name, wav)}, {"sourcePath", name}}}}});
    scene["root"]["slides"][0]["soundLayers"].push_back(
        {{"class", "DS_WAV_Constructor"},
         {"version", 1},
         {"sound", {{"name", name}, {"stamp", 1}}},
         {"DS_Sound_Ctrl", SoundCtrl(name, volume, balance, mode, invisible)}});
  }

  static json SoundCtrl(const std::string& name, unsigned volume, unsigned balance, int mode,
                        unsigned invisible) {
    return {{"class", "DS_Sound_Ctrl"},
            {"version", 3},
            {"volume", volume},
            {"balance", balance},
            {"DS_ABObj_Constructor",
             {{"class", "DS_ABObj_Constructor"},
              {"version", 2},
              {"name", name},
              {"timeLine",
               {{"class", "DS_TimeLineControl"},
                {"version", 1},
                {"mode", mode},
                {"clockMode", 0},
                {"invisibleMin", invisible},
                {"invisibleMax", invisible},
                {"visibleMin", 100},
                {"visibleMax", 100},
                {"fadeIn", 50},
                {"fadeOut", 50},
                {"ranges", json::array()}}}}}};
  }

  void AddMusic(json& scene, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    scene["root"]["musicFiles"].push_back(
        {{"class", "DS_AudioFile"},
         {"version", 1},
         {"fileName", name},
         {"content", {{"file", File(name, bytes)}, {"sourcePath", name}}}});
  }

  struct Run {
    std::vector<std::int16_t> samples;
    std::vector<std::vector<std::uint8_t>> frames;
    // Times of the frames at which a sound layer's time line turned visible.
    std::vector<double> visibleStarts;
  };

  // Plays `frames` frames at `fps`. With sound, the mix is taken up to each
  // frame's time before the frame, as `render --audio` takes it; with a
  // `lead`, it is taken in buffers of 1024 frames and kept `lead` frames
  // ahead of the frames' time, as the sound device's queue keeps it.
  static Run Play(const json& scene, int frames, bool withSound, SoundSettings settings = {},
                  bool keepFrames = false, double fps = kFps, std::size_t lead = 0) {
    const std::vector<std::uint8_t> bytes = WriteSceneDocument(DocumentFromJson(scene));
    std::string error;
    auto device = gfx::CreateHeadlessDevice(32, 24, {}, &error);
    EXPECT_NE(device, nullptr) << error;
    Run run;
    if (!device) return run;
    std::optional<OfflineAudio> audio;
    std::shared_ptr<sound::Mixer> deviceMixer;
    if (withSound && lead == 0) audio.emplace(0.0, fps);
    if (withSound && lead > 0) {
      deviceMixer = std::make_shared<sound::Mixer>();
      sound::SetCurrentMixer(deviceMixer);
    }
    // The device's queue: mixed ahead of the scene time t.
    const auto queueTo = [&](double t) {
      if (!deviceMixer) return;
      const auto until = static_cast<std::size_t>(std::llround(t * 44100.0)) + lead;
      while (run.samples.size() / 2 < until) {
        const std::size_t done = run.samples.size() / 2;
        run.samples.resize((done + 1024) * 2);
        deviceMixer->Mix(run.samples.data() + done * 2, 1024);
      }
    };
    SceneHostSources sources;
    sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
    sources.picturePosition = [] { return 2u; };
    sources.prepareMusicFiles = false;
    sources.soundSettings = [settings] { return settings; };
    crt::srand(1);
    {
      SceneHost host(std::move(sources));
      if (audio) audio->BeforeFrame(host, 0.0);
      queueTo(0.0);
      RunUnitFrame(host, 0, *device, 0.0f);
      RunUnitFrame(host, 0, *device, 0.0f);
      bool wasVisible = false;
      for (int k = 0; k < frames; ++k) {
        const double t = k / fps;
        if (audio) audio->BeforeFrame(host, t);
        queueTo(t);
        RunUnitFrame(host, 0, *device, static_cast<float>(t));
        const auto& sounds = host.unit(0).slideShow->currentSlide->soundObjects;
        const bool visible = !sounds.empty() && sounds[0]->owner->timeLine->StateCode() == 0;
        if (visible && !wasVisible) run.visibleStarts.push_back(t);
        wasVisible = visible;
        if (keepFrames)
          run.frames.push_back(device->ReadRenderTarget(device->GetBackBuffer()).rgba);
      }
    }
    if (audio) {
      audio->MixSpan(frames);
      run.samples = audio->samples();
    }
    queueTo(frames / fps);
    if (deviceMixer) sound::SetCurrentMixer(nullptr);
    return run;
  }

 private:
  std::vector<std::filesystem::path> files_;  // written by File, removed after the test
};

// Starts and ends (in frames) of the sounding stretches of the left channel;
// quiet stretches shorter than `bridge` frames do not end one.
std::vector<std::pair<std::size_t, std::size_t>> Stretches(const std::vector<std::int16_t>& s,
                                                           std::size_t bridge = 64) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t quiet = bridge;
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    if (std::abs(s[2 * i]) > 100) {
      if (quiet >= bridge) out.emplace_back(i, i + 1);
      out.back().second = i + 1;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

// The longest quiet stretch of the left channel from frame `from` on.
std::size_t LongestQuiet(const std::vector<std::int16_t>& s, std::size_t from) {
  std::size_t longest = 0, quiet = 0;
  for (std::size_t i = from; i < s.size() / 2; ++i) {
    quiet = std::abs(s[2 * i]) > 100 ? 0 : quiet + 1;
    longest = std::max(longest, quiet);
  }
  return longest;
}

TEST_F(SoundSceneTest, ALayerStartsWhenItsTimeLineSaysAndLastsItsLength) {
  json scene = BaseScene();
  // Half a second of tone, then a second invisible: the cycle of mode 1.
  AddWavLayer(scene, "tone.wav", ToneWav(0.5, 1000.0), 100, 50, 1, 100);
  const Run run = Play(scene, 100, true);
  ASSERT_EQ(run.samples.size(), 4u * 44100u * 2u);
  const auto stretches = Stretches(run.samples);
  ASSERT_GE(run.visibleStarts.size(), 3u);
  ASSERT_EQ(stretches.size(), run.visibleStarts.size());
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const double onset = static_cast<double>(stretches[i].first) / 44100.0;
    EXPECT_NEAR(onset, run.visibleStarts[i], 1.0 / kFps) << "onset " << i;
    const double length = static_cast<double>(stretches[i].second - stretches[i].first) / 44100.0;
    if (stretches[i].second < run.samples.size() / 2) {
      EXPECT_NEAR(length, 0.5, 1.0 / kFps) << "length " << i;
    }
  }
  // The second start follows the visible half second and the invisible
  // second, the time line taking one frame for each of its four state changes.
  EXPECT_NEAR(run.visibleStarts[1] - run.visibleStarts[0], 0.5 + 1.0 + 4.0 / kFps, 1.0 / kFps);

  // The same scene twice: the same samples.
  EXPECT_EQ(Play(scene, 100, true).samples, run.samples);
}

// A one-second sound in the cycle of states has a visible phase of one second
// and plays once in each, at every frame rate: the frame at which the phase
// ends finds the sound already played to its end in the mix. With the mix
// taken in step with the frames (render --audio) and in buffers ahead of
// them (the sound device).
TEST_F(SoundSceneTest, ACycleLayerPlaysOncePerVisiblePhaseAtEveryFrameRate) {
  json scene = BaseScene();
  AddWavLayer(scene, "second.wav", ToneWav(1.0, 1000.0), 100, 50, 1, 100);
  constexpr std::size_t kDeviceLead = 10 * 1024;
  constexpr double kSeconds = 6.5;
  for (const double fps : {10.0, 30.0, 60.0, 144.0}) {
    for (const std::size_t lead : {std::size_t{0}, kDeviceLead}) {
      SCOPED_TRACE(::testing::Message() << fps << " fps, mix " << lead << " frames ahead");
      const int frames = static_cast<int>(std::lround(kSeconds * fps));
      const Run run = Play(scene, frames, true, {}, false, fps, lead);
      const auto stretches = Stretches(run.samples);
      // Three whole cycles of a visible second, an invisible second and a
      // frame for each state change, and the start of a fourth.
      ASSERT_GE(run.visibleStarts.size(), 3u);
      EXPECT_EQ(stretches.size(), run.visibleStarts.size());
      if (stretches.size() != run.visibleStarts.size()) continue;
      // The device's queue is filled in whole buffers: a start is heard up
      // to one buffer later than the lead.
      const double slack = 1.0 / fps + (lead > 0 ? 1024.0 / 44100.0 : 0.0) + 0.001;
      const double end = static_cast<double>(run.samples.size() / 2) / 44100.0;
      std::size_t sounding = 0, whole = 0;
      for (std::size_t i = 0; i < stretches.size(); ++i) {
        const double onset = static_cast<double>(stretches[i].first) / 44100.0;
        EXPECT_NEAR(onset, run.visibleStarts[i] + static_cast<double>(lead) / 44100.0, slack)
            << "onset " << i;
        if (onset + 1.1 > end) continue;  // cut off by the end of the run
        const std::size_t length = stretches[i].second - stretches[i].first;
        EXPECT_NEAR(static_cast<double>(length) / 44100.0, 1.0, 0.002) << "length " << i;
        sounding += length;
        ++whole;
      }
      EXPECT_GE(whole, 3u);
      EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(whole) * 44100.0,
                  static_cast<double>(whole) * 64.0);
    }
  }
}

TEST_F(SoundSceneTest, VolumeMuteAndBalance) {
  const auto tone = ToneWav(0.2, 500.0, 0.4);
  auto level = [&](unsigned volume, unsigned balance, SoundSettings settings, int channel) {
    json scene = BaseScene();
    AddWavLayer(scene, "loop.wav", tone, volume, balance, 0);
    const Run run = Play(scene, 25, true, settings);
    return Rms(run.samples, channel, 4410, 44100);
  };
  const double full = level(100, 50, {}, 0);
  ASSERT_GT(full, 1000.0);
  // Volume 88 is -600 hundredths of a decibel.
  EXPECT_NEAR(Db(level(88, 50, {}, 0), full), -6.0, 0.5);
  // The user's volume 88 lowers the primary volume by the same.
  EXPECT_NEAR(Db(level(100, 50, SoundSettings{88, 50, false}, 0), full), -6.0, 0.5);
  EXPECT_EQ(level(100, 50, SoundSettings{100, 50, true}, 0), 0.0);
  EXPECT_EQ(level(100, 50, SoundSettings{100, 50, true}, 1), 0.0);
  // Balance 0 pans fully left (-5000: the right side 50 dB down), 100 right,
  // 50 leaves both sides at full level.
  EXPECT_NEAR(Db(level(100, 0, {}, 1), level(100, 0, {}, 0)), -50.0, 0.5);
  EXPECT_NEAR(Db(level(100, 100, {}, 0), level(100, 100, {}, 1)), -50.0, 0.5);
  EXPECT_NEAR(Db(level(100, 25, {}, 1), full), -25.0, 0.5);
  EXPECT_NEAR(level(100, 50, {}, 1), full, 1.0);
}

TEST_F(SoundSceneTest, TheMusicPlaysItsFilesInOrderAndLoopsASingleFile) {
  json scene = BaseScene();
  AddMusic(scene, "first.wav", ToneWav(1.0, 440.0, 0.2));
  AddMusic(scene, "second.wav", ToneWav(0.5, 660.0, 0.6));
  const Run run = Play(scene, 75, true);
  const auto& s = run.samples;
  const double a = Rms(s, 0, 0, 44100), b = Rms(s, 0, 44100, 66150),
               again = Rms(s, 0, 66150, 110250);
  EXPECT_NEAR(a, 0.2 * 32767 / std::sqrt(2.0), 100.0);
  EXPECT_NEAR(b, 0.6 * 32767 / std::sqrt(2.0), 300.0);
  EXPECT_NEAR(again, a, 100.0);
  // The second file follows the first within a frame, and the first the second.
  EXPECT_LE(LongestQuiet(s, 100), kFrameSamples);

  json single = BaseScene();
  AddMusic(single, "loop.wav", ToneWav(0.3, 440.0, 0.3));
  const Run looped = Play(single, 75, true);
  EXPECT_LE(LongestQuiet(looped.samples, 100), kFrameSamples);
  EXPECT_GE(Stretches(looped.samples, 8).size(), 9u);
  EXPECT_GT(Rms(looped.samples, 0, 44100 * 2, 44100 * 3), 5000.0);
}

TEST_F(SoundSceneTest, TheMusicGoesOnAcrossADeviceReset) {
  json scene = BaseScene();
  // A rising tone: its level tells where in the file the music is.
  std::vector<std::int16_t> ramp(44100 * 2);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<std::int16_t>((i % 2 == 0 ? 1 : -1) * static_cast<long>(i / 8));
  AddMusic(scene, "ramp.wav", sound::MakeWavFile(ramp, 44100, 1));
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(DocumentFromJson(scene));
  std::string error;
  auto device = gfx::CreateHeadlessDevice(32, 24, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  OfflineAudio audio(0.0, kFps);
  SceneHostSources sources;
  sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
  sources.prepareMusicFiles = false;
  sources.soundSettings = [] { return SoundSettings{}; };
  SceneHost host(std::move(sources));
  for (int k = 0; k < 12; ++k) {
    audio.BeforeFrame(host, k / kFps);
    RunUnitFrame(host, 0, *device, static_cast<float>(k / kFps));
  }
  const std::size_t before = audio.samples().size() / 2;
  const std::int16_t last = audio.samples()[2 * (before - 1)];
  host.OnDeviceInvalidated();
  host.OnDeviceRestored();
  audio.BeforeFrame(host, 12 / kFps);
  audio.MixSpan(13);
  // Not started again: the samples after the reset continue the ramp.
  const std::int16_t next = audio.samples()[2 * before];
  EXPECT_GT(std::abs(last), 1000);
  EXPECT_NEAR(std::abs(next), std::abs(last), 2);
  EXPECT_EQ(host.musicFilesStarted(), 1u);
}

TEST_F(SoundSceneTest, SoundNeverChangesAFrame) {
  json scene = BaseScene(true);
  AddWavLayer(scene, "loop.wav", ToneWav(0.2, 500.0), 100, 50, 0);
  std::ifstream mp3In(VISTRELLO_SOURCE_DIR "/assets/sounds/bubbles.mp3", std::ios::binary);
  const std::vector<std::uint8_t> mp3{std::istreambuf_iterator<char>(mp3In), {}};
  scene["root"]["slides"][0]["soundLayers"].push_back(
      {{"class", "DS_MP3_Constructor"},
       {"version", 1},
       {"sound", {{"file", File("bubbles.mp3", mp3)}, {"sourcePath", "bubbles.mp3"}}},
       {"DS_Sound_Ctrl", SoundCtrl("stream", 80, 30, 0, 100)}});
  AddMusic(scene, "music.wav", ToneWav(0.7, 300.0, 0.2));
  const Run withSound = Play(scene, 20, true, {}, true);
  const Run noDevice = Play(scene, 20, false, {}, true);
  const Run silent = Play(BaseScene(true), 20, false, {}, true);
  ASSERT_EQ(withSound.frames.size(), 20u);
  EXPECT_GT(Rms(withSound.samples, 0, 0, 20 * kFrameSamples), 1000.0);
  EXPECT_TRUE(withSound.frames == noDevice.frames);
  EXPECT_TRUE(withSound.frames == silent.frames);
}

}  // namespace
}  // namespace vistrello

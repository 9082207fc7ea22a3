#include "sound/mixer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/offline_audio.h"
#include "sound/music_player.h"
#include "sound/sound_ctrl.h"
#include "sound/sound_system.h"
#include "tests/sound/sound_test_util.h"

namespace vistrello::sound {
namespace {

using namespace test;

std::shared_ptr<const SoundClip> Clip(const std::vector<std::uint8_t>& wav) {
  std::string problem;
  auto clip = SoundClip::FromWav(std::make_shared<const std::vector<std::uint8_t>>(wav), problem);
  EXPECT_NE(clip, nullptr) << problem;
  return clip;
}

// The buffer holds two samples a frame, left at even indices and right at odd ones. Mixing also
// moves the voices on, so a second call continues the sound where the first stopped.
std::vector<std::int16_t> Take(Mixer& mixer, std::size_t frames) {
  std::vector<std::int16_t> out(2 * frames);
  mixer.Mix(out.data(), frames);
  return out;
}

TEST(Mixer, LevelsInHundredthsOfADecibel) {
  EXPECT_FLOAT_EQ(GainFromHundredthsDb(0), 1.0f);
  // A plain decibel formula would give 0.00001 at -10000. The floor has to yield a true zero
  // instead, and so does anything below it.
  EXPECT_FLOAT_EQ(GainFromHundredthsDb(-10000), 0.0f);
  EXPECT_FLOAT_EQ(GainFromHundredthsDb(-20000), 0.0f);
  EXPECT_NEAR(20.0 * std::log10(GainFromHundredthsDb(-600)), -6.0, 1e-4);

  Mixer mixer;
  const auto clip = Clip(ToneWav(0.5, 1000.0));
  const Mixer::VoiceId voice = mixer.CreateVoice(clip);
  mixer.Play(voice, true);
  // 8820 frames are 0.2 seconds, or 200 whole periods of the 1000 Hz tone, so successive windows
  // have comparable levels wherever they start.
  const auto full = Take(mixer, 8820);
  mixer.SetVolume(voice, -600);
  const auto lower = Take(mixer, 8820);
  EXPECT_NEAR(Db(Rms(lower, 0, 0, 8820), Rms(full, 0, 0, 8820)), -6.0, 0.1);

  // Pans attenuate the opposite side.
  mixer.SetVolume(voice, 0);
  mixer.SetPan(voice, -5000);
  const auto left = Take(mixer, 8820);
  // The tolerance is wider here because 50 dB down is a factor of about 316: even a full-scale
  // tone keeps only some 104 integer steps, and rounding shifts the measured level.
  EXPECT_NEAR(Db(Rms(left, 1, 0, 8820), Rms(left, 0, 0, 8820)), -50.0, 0.5);
  mixer.SetPan(voice, 2000);
  const auto right = Take(mixer, 8820);
  EXPECT_NEAR(Db(Rms(right, 0, 0, 8820), Rms(right, 1, 0, 8820)), -20.0, 0.2);

  // The primary volume covers everything; a pause holds it all.
  mixer.SetPan(voice, 0);
  mixer.SetMasterVolume(kSilence);
  EXPECT_EQ(Rms(Take(mixer, 1000), 0, 0, 1000), 0.0);
  mixer.SetMasterVolume(0);
  mixer.SetPaused(true);
  // The frame count must stand still during the pause: paused output does not count as mixed time.
  const std::uint64_t before = mixer.FramesMixed();
  EXPECT_EQ(Rms(Take(mixer, 1000), 0, 0, 1000), 0.0);
  EXPECT_EQ(mixer.FramesMixed(), before);
}

TEST(Mixer, PlaysOnceLoopsWithoutAGapAndResamples) {
  Mixer mixer;
  const auto wav = ToneWav(0.01, 441.0, 0.5);  // 441 frames, one period
  const auto clip = Clip(wav);
  const Mixer::VoiceId once = mixer.CreateVoice(clip);
  mixer.Play(once, false);
  const auto out = Take(mixer, 1000);
  EXPECT_FALSE(mixer.IsPlaying(once));
  // Asking for the end also clears it, so the second call reports false and one ending is handled
  // once.
  EXPECT_TRUE(mixer.TakeEnded(once));
  EXPECT_FALSE(mixer.TakeEnded(once));
  // Half amplitude gives an RMS of about 0.5 * 32767 / 1.414 = 11585, so 10000 separates a
  // sounding clip from a faint or partial one.
  EXPECT_GT(Rms(out, 0, 0, 441), 10000.0);
  EXPECT_EQ(Rms(out, 0, 441, 1000), 0.0);

  // A loop repeats the clip sample for sample.
  mixer.DestroyVoice(once);
  const Mixer::VoiceId loop = mixer.CreateVoice(clip);
  mixer.Play(loop, true);
  const auto looped = Take(mixer, 441 * 3);
  for (std::size_t i = 0; i < 441; ++i) {
    // The first pass is compared with the second and the third, so a sample dropped or added at
    // either join shifts the data and fails. The assertion ends the test at the first mismatch.
    ASSERT_EQ(looped[2 * i], looped[2 * (i + 441)]) << i;
    ASSERT_EQ(looped[2 * i], looped[2 * (i + 882)]) << i;
  }
  EXPECT_TRUE(mixer.IsLooping(loop));
  mixer.DestroyVoice(loop);

  // 22050 Hz data lasts as long at the mixer's 44100 Hz.
  const Mixer::VoiceId slow = mixer.CreateVoice(Clip(ToneWav(0.1, 500.0, 0.5, 22050)));
  mixer.Play(slow, false);
  const auto resampled = Take(mixer, 6000);
  // The clip has 2205 frames of its own, which become 4410 at the mixer's rate. The two windows
  // stop at 4400 and start at 4420, leaving ten frames on each side for the resampler's edge.
  EXPECT_GT(Rms(resampled, 0, 4000, 4400), 10000.0);
  EXPECT_EQ(Rms(resampled, 0, 4420, 6000), 0.0);
}

// The level of the `frequency` Hz sine that best fits the left channel of
// `stereo` over [from, from + length), and the level of what is left over;
// `length` holds whole periods.
struct ToneFit {
  double amplitude = 0.0;
  double residualRms = 0.0;
};
ToneFit FitTone(const std::vector<std::int16_t>& stereo, double frequency, std::size_t from,
                std::size_t length) {
  const double w = 2.0 * 3.14159265358979 * frequency / kMixRate;
  double a = 0.0, b = 0.0;
  for (std::size_t i = from; i < from + length; ++i) {
    a += stereo[2 * i] * std::sin(w * static_cast<double>(i));
    b += stereo[2 * i] * std::cos(w * static_cast<double>(i));
  }
  a *= 2.0 / static_cast<double>(length);
  b *= 2.0 / static_cast<double>(length);
  double rest = 0.0;
  for (std::size_t i = from; i < from + length; ++i) {
    const double r = stereo[2 * i] - a * std::sin(w * static_cast<double>(i)) -
                     b * std::cos(w * static_cast<double>(i));
    rest += r * r;
  }
  return {std::hypot(a, b), std::sqrt(rest / static_cast<double>(length))};
}

// A band-limited conversion keeps a tone's level up to near the top of the
// band, adds no alias of it, and takes out what the mixer's rate cannot carry.
TEST(Mixer, ResamplesWithoutLossOrAliases) {
  struct Case {
    std::uint32_t rate;
    double frequency;
  };
  // Frequencies in steps of 100 Hz: 4410 output frames hold whole periods.
  const std::vector<Case> inBand = {{22050, 10000}, {11025, 5000},  {8000, 3600}, {32000, 14400},
                                    {48000, 20000}, {96000, 20000}, {16000, 1000}};
  const double level = 0.5 * 32767.0;
  for (const Case& c : inBand) {
    Mixer mixer;
    const Mixer::VoiceId voice = mixer.CreateVoice(Clip(ToneWav(0.5, c.frequency, 0.5, c.rate)));
    mixer.Play(voice, false);
    const auto out = Take(mixer, 22050);
    const ToneFit fit = FitTone(out, c.frequency, 6000, 4410);
    EXPECT_NEAR(Db(fit.amplitude, level), 0.0, 0.5) << c.rate << " Hz, " << c.frequency << " Hz";
    // The residual: aliases, images and noise, against the tone's RMS.
    EXPECT_LT(Db(fit.residualRms, fit.amplitude / std::sqrt(2.0)), -60.0)
        << c.rate << " Hz, " << c.frequency << " Hz";
  }
  // Above half the mixer's rate a tone has no place: nothing of it may fold back.
  const std::vector<Case> outOfBand = {{48000, 23000}, {96000, 30000}, {200000, 60000}};
  for (const Case& c : outOfBand) {
    Mixer mixer;
    const Mixer::VoiceId voice = mixer.CreateVoice(Clip(ToneWav(0.5, c.frequency, 0.5, c.rate)));
    mixer.Play(voice, false);
    const auto out = Take(mixer, 22050);
    EXPECT_LT(Db(Rms(out, 0, 6000, 10410), level / std::sqrt(2.0)), -60.0)
        << c.rate << " Hz, " << c.frequency << " Hz";
  }
}

// MP3 layers and music go through the same conversion: a 22050 Hz MP3 made by
// lame keeps its 5 kHz tone's level.
TEST(Mixer, ResamplesMp3Too) {
  if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
  const auto dir =
      std::filesystem::temp_directory_path() / ("vistrello-lame-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wavPath = dir / "tone.wav", mp3Path = dir / "tone.mp3";
  {
    const auto wav = ToneWav(1.0, 5000.0, 0.5, 22050);
    std::ofstream(wavPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  ASSERT_EQ(
      std::system(("lame --quiet -b 64 " + wavPath.string() + " " + mp3Path.string()).c_str()), 0);
  std::ifstream in(mp3Path, std::ios::binary);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                 std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  std::string problem;
  const auto clip = SoundClip::FromMp3(bytes, problem);
  ASSERT_NE(clip, nullptr) << problem;
  ASSERT_EQ(clip->rate, 22050u);
  Mixer mixer;
  const Mixer::VoiceId voice = mixer.CreateVoice(clip);
  mixer.Play(voice, false);
  const auto out = Take(mixer, 30000);
  const ToneFit fit = FitTone(out, 5000.0, 20000, 4410);
  EXPECT_NEAR(Db(fit.amplitude, 0.5 * 32767.0), 0.0, 0.5);
  EXPECT_LT(Db(fit.residualRms, fit.amplitude / std::sqrt(2.0)), -40.0);
}

// Whatever the rate, a sound starts at the first frame mixed after its start,
// plays as many frames as before the conversion was band-limited (the clip's
// frames in steps of rate / 44100), and counts its position in its own frames.
TEST(Mixer, ResampledSoundsKeepTheirTiming) {
  for (const std::uint32_t rate : {100u, 8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 200000u}) {
    SCOPED_TRACE(rate);
    const std::uint64_t frames = rate / 10 + 7;
    const auto clip = Clip(ToneWav(static_cast<double>(frames) / rate, rate / 20.0, 0.5, rate));
    ASSERT_EQ(clip->frames, frames);
    const std::uint64_t step = (std::uint64_t{rate} << 32) / kMixRate;
    const std::uint64_t expected = ((frames << 32) + step - 1) / step;

    Mixer mixer;
    const Mixer::VoiceId voice = mixer.CreateVoice(clip);
    Take(mixer, 3);  // not playing yet: nothing moves
    mixer.Play(voice, false);
    Take(mixer, expected / 2);
    EXPECT_EQ(mixer.Position(voice), (expected / 2) * step >> 32);
    Take(mixer, expected - expected / 2 - 1);
    EXPECT_TRUE(mixer.IsPlaying(voice));
    Take(mixer, 1);
    EXPECT_FALSE(mixer.IsPlaying(voice));
    EXPECT_TRUE(mixer.TakeEnded(voice));
    EXPECT_EQ(mixer.Position(voice), 0u);

    // Played again it gives the same samples, however the mix is taken.
    mixer.Play(voice, false);
    const auto whole = Take(mixer, expected + 100);
    mixer.Play(voice, false);
    std::vector<std::int16_t> pieces;
    for (std::size_t n = 1; pieces.size() < whole.size(); n = n * 3 % 1000 + 1) {
      const auto piece = Take(mixer, std::min<std::size_t>(n, (whole.size() - pieces.size()) / 2));
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_GT(Rms(whole, 0, 0, expected), 1000.0);
    EXPECT_EQ(Rms(whole, 0, expected, expected + 100), 0.0);

    // A loop goes on without a gap, its position going round the clip.
    mixer.Play(voice, true);
    const auto looped = Take(mixer, 3 * expected);
    EXPECT_TRUE(mixer.IsPlaying(voice));
    EXPECT_EQ(mixer.Position(voice), ((3 * expected * step) >> 32) % frames);
    EXPECT_GT(Rms(looped, 0, expected - expected / 4, expected + expected / 4), 1000.0);
  }
}

TEST(SoundLevels, AsThePlayersTakeThem) {
  EXPECT_EQ(WavVolume(0), -5000);
  EXPECT_EQ(WavVolume(100), 0);
  // These WAV values fit 50 hundredths of a decibel a step: (88 - 100) * 50 = -600.
  EXPECT_EQ(WavVolume(88), -600);
  EXPECT_EQ(WavPan(0), -5000);
  EXPECT_EQ(WavPan(50), 0);
  EXPECT_EQ(WavPan(100), 5000);
  EXPECT_EQ(Mp3Volume(0), -4000);
  EXPECT_EQ(Mp3Volume(100), 0);
  EXPECT_EQ(Mp3Balance(0), -4000);
  EXPECT_EQ(Mp3Balance(50), 0);
  EXPECT_EQ(MusicVolumeFor(0, false), -4000);
  EXPECT_EQ(MusicVolumeFor(100, false), 0);
  // Mute overrides the volume and goes to silence, while volume 0 without mute is still only 40 dB
  // down.
  EXPECT_EQ(MusicVolumeFor(100, true), kSilence);
  EXPECT_EQ(PrimaryVolumeFor(0, false), -5000);
  EXPECT_EQ(PrimaryVolumeFor(100, true), kSilence);
}

TEST(SoundSystem, WithoutAMixerEverythingIsQuiet) {
  SetCurrentMixer(nullptr);
  SetPrimaryVolume(50, false);
  PumpSoundOutput();
  PlayMusicBytes(std::make_shared<const std::vector<std::uint8_t>>(ToneWav(0.1, 440.0)), "tone");
  RestartMusic();
  SetMusicVolume(10, false);
  // -1 means that no event is waiting.
  EXPECT_EQ(NextMusicEvent(), -1);
  ReleaseMusicPlayer();
}

TEST(MusicPlayer, ReportsTheEndAndSkipsFilesThatDoNotPlay) {
  auto mixer = std::make_shared<Mixer>();
  SetCurrentMixer(mixer);
  // Without the player (a preview) nothing plays.
  ReleaseMusicPlayer();
  PlayMusicBytes(std::make_shared<const std::vector<std::uint8_t>>(ToneWav(0.01, 441.0)), "tone");
  EXPECT_EQ(mixer->VoiceCount(), 0u);
  EXPECT_TRUE(CreateMusicPlayer());
  PlayMusicBytes(std::make_shared<const std::vector<std::uint8_t>>(ToneWav(0.01, 441.0)), "tone");
  EXPECT_EQ(NextMusicEvent(), -1);
  // The clip is 441 frames long, so mixing 500 runs past its end and raises the completion event,
  // which is then delivered once.
  Take(*mixer, 500);
  EXPECT_EQ(NextMusicEvent(), kMusicComplete);
  EXPECT_EQ(NextMusicEvent(), -1);

  PlayMusicBytes(std::make_shared<const std::vector<std::uint8_t>>(10, 0), "noise.mp3");
  EXPECT_NE(LastMusicProblem().find("noise.mp3"), std::string::npos);
  // A file that cannot be decoded or opened still reports completion. Whoever waits for that event
  // can go on to the next file and does not hang on a bad one.
  EXPECT_EQ(NextMusicEvent(), kMusicComplete);
  PlayMusicFile("/nonexistent/music.mp3");
  EXPECT_EQ(NextMusicEvent(), kMusicComplete);
  ReleaseMusicPlayer();
  SetCurrentMixer(nullptr);
}

}  // namespace
}  // namespace vistrello::sound

/*
 * Mixes short generated tones straight into memory and measures the samples, so levels, looping
 * and resampling are checked without an audio device. Mixer state carries over from one mix to the
 * next, and several checks compare a stretch with the one taken just before it. The later tests go
 * through the process-wide current mixer and music player instead, so they set or release both
 * explicitly and do not rely on what an earlier test left behind.
 */
#include "sound/mixer.h"

#include <gtest/gtest.h>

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

/*
 * Builds a sound track in step with the rendered frames. Mixing only moves forward: BeforeFrame
 * extends the samples to the frame's time and then passes music events on, and Finish fills up the
 * span and writes it.
 */
#include "host/offline_audio.h"

#include <algorithm>
#include <cmath>

#include "host/render_unit.h"
#include "sound/music_player.h"
#include "sound/sound_system.h"
#include "sound/wav_writer.h"

namespace vistrello {

bool CheckAudioSpan(long frames, double fps, std::string& error) {
  const double seconds = static_cast<double>(frames) / fps;
  if (seconds <= kMaxAudioSeconds) return true;
  error = "the span of " + std::to_string(seconds) + " s is longer than the " +
          std::to_string(static_cast<int>(kMaxAudioSeconds)) + " s a sound file may hold here";
  return false;
}

OfflineAudio::OfflineAudio(double start, double fps)
    : start_(start),
      fps_(fps),
      mixer_(std::make_shared<sound::Mixer>()),
      previous_(sound::CurrentMixer()) {
  sound::SetCurrentMixer(mixer_);
  sound::CreateMusicPlayer();
}

OfflineAudio::~OfflineAudio() { sound::SetCurrentMixer(previous_); }

// Counts in stereo frames, two samples each; a target already reached adds nothing.
void OfflineAudio::MixTo(std::uint64_t frame) {
  const std::uint64_t done = samples_.size() / 2;
  if (frame <= done) return;
  samples_.resize(static_cast<std::size_t>(frame) * 2);
  mixer_->Mix(samples_.data() + done * 2, static_cast<std::size_t>(frame - done));
}

// Positions are computed from the start time, not summed per frame, so rounding does not build up:
// at 30 fps the second frame mixes to 1470.
void OfflineAudio::BeforeFrame(SceneHost& host, double time) {
  const double offset = std::max(0.0, time - start_);
  MixTo(static_cast<std::uint64_t>(std::llround(offset * sound::kMixRate)));
  host.PollMusicEvents();
}

// The last BeforeFrame stops where its frame begins: for 30 frames at 30 fps that is 42630, and
// this adds the rest up to 44100.
void OfflineAudio::MixSpan(long frames) {
  const double seconds = static_cast<double>(frames) / fps_;
  MixTo(static_cast<std::uint64_t>(std::llround(seconds * sound::kMixRate)));
}

bool OfflineAudio::Finish(const std::string& path, long frames, std::string& error) {
  MixSpan(frames);
  return sound::WriteWavFile(path, samples_, sound::kMixRate, error);
}

}  // namespace vistrello

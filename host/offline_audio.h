// The sound of a headless run (`vistrello-tool render ... --audio OUT.wav`, tests): an offline
// mixer is made the current one, and before every frame the mix is taken up to
// that frame's time, so sounds start and stop at the frames that start and
// stop them. The file holds the rendered span (frames / fps seconds from the
// start time), 44100 Hz 16-bit stereo, the same bytes on every run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/mixer.h"

namespace vistrello {

class SceneHost;

class OfflineAudio {
 public:
  // Installs the mixer (and creates the music player); the previous mixer
  // comes back when this goes.
  OfflineAudio(double start, double fps);
  ~OfflineAudio();
  OfflineAudio(const OfflineAudio&) = delete;
  OfflineAudio& operator=(const OfflineAudio&) = delete;

  // Mixes up to scene time `time` and hands the music's events to `host`.
  void BeforeFrame(SceneHost& host, double time);
  // Mixes up to the end of `frames` frames (frames / fps seconds).
  void MixSpan(long frames);
  // MixSpan, then writes the file.
  bool Finish(const std::string& path, long frames, std::string& error);

  const std::vector<std::int16_t>& samples() const { return samples_; }

 private:
  void MixTo(std::uint64_t frame);

  double start_;
  double fps_;
  std::shared_ptr<sound::Mixer> mixer_;
  std::shared_ptr<sound::Mixer> previous_;
  std::vector<std::int16_t> samples_;
};

// The longest span --audio writes, in seconds.
inline constexpr double kMaxAudioSeconds = 1200.0;
// False (with `error`) when frames / fps is longer than kMaxAudioSeconds.
bool CheckAudioSpan(long frames, double fps, std::string& error);

// "--audio": true when `arg` is the option (its value follows).
inline bool IsAudioOption(const std::string& arg) { return arg == "--audio"; }

}  // namespace vistrello

// A sound ready to play: WAV samples or MP3 data, kept as the bytes they came
// in and read frame by frame by the voices of the mixer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/mp3_data.h"
#include "sound/wav_data.h"

namespace vistrello::sound {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

// Reads a clip from its start; one channel plays on both sides.
class ClipReader {
 public:
  virtual ~ClipReader() = default;
  // The next frame; false at the end.
  virtual bool Next(StereoFrame& frame) = 0;
  // Back to the first frame.
  virtual void Rewind() = 0;
};

class SoundClip {
 public:
  enum class Kind { Wav, Mp3 };

  // Null (with `problem`) when the bytes do not play.
  static std::shared_ptr<const SoundClip> FromWav(SharedBytes bytes, std::string& problem);
  static std::shared_ptr<const SoundClip> FromMp3(SharedBytes bytes, std::string& problem);
  // WAV when the bytes start with "RIFF", else MP3.
  static std::shared_ptr<const SoundClip> FromFileBytes(SharedBytes bytes, std::string& problem);

  std::unique_ptr<ClipReader> Open() const;

  Kind kind = Kind::Wav;
  // Frames per second and length in frames.
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
  // WAV: the format and where the samples are.
  WaveFormat format;
  // WAV of more than two channels: each one's share of the left and right.
  std::vector<ChannelGain> mixdown;
  std::size_t samplesOffset = 0;
  std::size_t samplesSize = 0;
  // WAV: length in hundredths of a second; MP3: whole seconds x 100.
  std::uint32_t durationHundredths = 0;
  SharedBytes bytes;
};

}  // namespace vistrello::sound

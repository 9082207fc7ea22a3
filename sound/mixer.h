// The mixer: every sound that plays is a voice of the one mixer, which adds
// them into 44100 Hz 16-bit stereo. The sound device (OpenAL Soft) and the
// offline writer of `vistrello-tool render --audio` both take their samples
// from it, so what the tests measure in a written file is what a device plays.
//
// A sound of another rate is converted as it plays by a band-limited
// resampler. Its timing (where it starts, when it ends, its position) is
// counted in its own frames in steps of rate / 44100: it starts at the first
// frame mixed after its start and lasts its length, the converter's look-ahead
// being read before it is needed.
//
// Levels are given the way the players' callers give them: hundredths of a
// decibel of attenuation, -10000 (or less) being silence. A pan attenuates
// the opposite side: a negative pan lowers the right channel, a positive one
// the left. The mixer advances only when samples are taken from it; it has no
// clock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "sound/resampler.h"
#include "sound/sound_clip.h"

namespace vistrello::sound {

inline constexpr std::uint32_t kMixRate = 44100;
inline constexpr int kSilence = -10000;

// The amplitude factor of `hundredthsDb` (0 at -10000 and below, 1 at 0 and above).
float GainFromHundredthsDb(int hundredthsDb);

class Mixer {
 public:
  using VoiceId = std::uint32_t;  // 0 is no voice

  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // A stopped voice at the clip's start, at full level and centred.
  VoiceId CreateVoice(std::shared_ptr<const SoundClip> clip);
  void DestroyVoice(VoiceId id);

  // Plays from the current position (looping: back to the start at the end
  // with no gap). A voice that reaches its end stops there.
  void Play(VoiceId id, bool loop);
  void Stop(VoiceId id);
  // Back to the start (a playing voice goes on playing from there).
  void Rewind(VoiceId id);
  void SetVolume(VoiceId id, int hundredthsDb);
  void SetPan(VoiceId id, int hundredthsDb);

  bool IsPlaying(VoiceId id) const;
  bool IsLooping(VoiceId id) const;
  // Frames of the clip played since the start (or the last rewind or loop).
  std::uint64_t Position(VoiceId id) const;
  // True once after the voice played to its end on its own.
  bool TakeEnded(VoiceId id);

  // The level of everything (the primary buffer's volume).
  void SetMasterVolume(int hundredthsDb);
  int MasterVolume() const { return masterVolume_; }
  // A paused mixer gives silence and holds every voice where it is.
  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }

  // The next `frames` frames of the mix, interleaved left and right.
  void Mix(std::int16_t* out, std::size_t frames);
  // Frames taken from the mixer so far.
  std::uint64_t FramesMixed() const { return framesMixed_; }
  std::size_t VoiceCount() const { return voices_.size(); }

 private:
  // The frames of a voice since its start (or rewind) form one stream: the
  // clip, again and again while it loops, then silence. The stream is read
  // ahead in blocks of a size fixed by the rate and converted to the mixer's
  // rate, so the samples depend on the clip and the voice's history alone,
  // never on how the output is taken.
  struct Voice {
    std::shared_ptr<const SoundClip> clip;
    std::unique_ptr<ClipReader> reader;
    std::unique_ptr<Resampler> resampler;  // null at the mixer's rate
    bool playing = false;
    bool loop = false;
    bool ended = false;
    // Stream frames read so far.
    std::uint64_t read = 0;
    // The clip is at its end: the rest of the stream is silence.
    bool readEnded = false;
    bool failed = false;  // the converter gave up
    // Stream frames where a pass of the clip ends, not yet reached: the frame
    // is the next pass's first (`again`) or the stream has no more sound.
    struct PassEnd {
      std::uint64_t frame;
      bool again;
    };
    std::deque<PassEnd> passEnds;
    std::size_t blockFrames = 0;
    std::vector<float> block;
    // Converted frames not yet mixed (interleaved, from `outAt`).
    std::vector<float> out;
    std::size_t outAt = 0;
    // The stream frame the output is at, and how far past it (32.32).
    std::uint64_t current = 0;
    std::uint64_t fraction = 0;
    std::uint64_t step = 0;
    std::uint64_t position = 0;
    int volume = 0;
    int pan = 0;
    float gainLeft = 1.0f, gainRight = 1.0f;
  };

  Voice* Find(VoiceId id);
  const Voice* Find(VoiceId id) const;
  static void UpdateGains(Voice& voice);
  // Back to the start of the clip with nothing read.
  static void Restart(Voice& voice);
  // Reads the next block of the stream and converts it.
  static void ReadBlock(Voice& voice);
  // Reads the first block; false (the voice ended) when the clip has no frame.
  static bool Begin(Voice& voice);
  static void MixVoice(Voice& voice, float* accumulator, std::size_t frames);

  std::map<VoiceId, Voice> voices_;
  VoiceId nextId_ = 1;
  int masterVolume_ = 0;
  bool paused_ = false;
  std::uint64_t framesMixed_ = 0;
  std::vector<float> accumulator_;
};

}  // namespace vistrello::sound

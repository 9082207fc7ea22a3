/*
 * Adds the playing voices into a float buffer, scales the sum by the master level and writes it as
 * 16-bit samples. Mix drives the work: MixVoice takes converted frames from a voice's queue, has
 * ReadBlock refill it, and moves a 32.32 counter through the clip's own frames to find where a
 * pass ends. ReadBlock leaves those ends as marks in passEnds, which Begin and MixVoice take off
 * in order.
 */
#include "sound/mixer.h"

#include <algorithm>
#include <cmath>

namespace vistrello::sound {
namespace {

constexpr std::uint64_t kOne = std::uint64_t{1} << 32;
constexpr std::uint32_t kBlockOutputFrames = 1024;
constexpr std::uint64_t kMinBlockFrames = 16;
// Blocks read in a row for one output frame before the stream counts as
// silent: a converter gives output after a few blocks at the most.
constexpr int kMaxEmptyBlocks = 256;

}  // namespace

float GainFromHundredthsDb(int hundredthsDb) {
  if (hundredthsDb <= kSilence) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  // The division by 2000 turns hundredths of a decibel into an amplitude exponent: -600 gives
  // 10^-0.3, about 0.501.
  return static_cast<float>(std::pow(10.0, static_cast<double>(hundredthsDb) / 2000.0));
}

// Returns 0 for a missing clip, a rate of 0 or a converter that cannot be made. Ids start at 1, so
// later calls with that 0 find no voice and do nothing.
Mixer::VoiceId Mixer::CreateVoice(std::shared_ptr<const SoundClip> clip) {
  if (!clip || clip->rate == 0) return 0;
  std::unique_ptr<Resampler> resampler;
  if (clip->rate != kMixRate) {
    resampler = Resampler::Create(clip->rate, kMixRate);
    if (!resampler) return 0;
  }
  const VoiceId id = nextId_++;
  Voice& voice = voices_[id];
  voice.clip = std::move(clip);
  voice.reader = voice.clip->Open();
  voice.resampler = std::move(resampler);
  // A 22050 Hz clip gets a step of half of kOne and blocks of 512 frames.
  voice.step = (static_cast<std::uint64_t>(voice.clip->rate) << 32) / kMixRate;
  // About 1024 output frames a block: a few milliseconds read ahead.
  voice.blockFrames = static_cast<std::size_t>(std::max<std::uint64_t>(
      kMinBlockFrames,
      (std::uint64_t{kBlockOutputFrames} * voice.clip->rate + kMixRate - 1) / kMixRate));
  return id;
}

void Mixer::DestroyVoice(VoiceId id) { voices_.erase(id); }

Mixer::Voice* Mixer::Find(VoiceId id) {
  const auto it = voices_.find(id);
  return it == voices_.end() ? nullptr : &it->second;
}
const Mixer::Voice* Mixer::Find(VoiceId id) const {
  const auto it = voices_.find(id);
  return it == voices_.end() ? nullptr : &it->second;
}

void Mixer::Play(VoiceId id, bool loop) {
  if (Voice* v = Find(id)) {
    v->playing = true;
    v->loop = loop;
    // An end not yet fetched is dropped, so TakeEnded does not report the earlier run.
    v->ended = false;
  }
}

void Mixer::Stop(VoiceId id) {
  if (Voice* v = Find(id)) v->playing = false;
}

void Mixer::Rewind(VoiceId id) {
  if (Voice* v = Find(id)) Restart(*v);
}

// All of this goes back together: `read` at 0 makes MixVoice call Begin again, and a mark left
// behind would end the new pass at an old frame. Levels, `playing`, `loop` and `ended` stay.
void Mixer::Restart(Voice& v) {
  v.reader->Rewind();
  if (v.resampler) v.resampler->Reset();
  v.read = 0;
  v.readEnded = false;
  v.failed = false;
  v.passEnds.clear();
  v.out.clear();
  v.outAt = 0;
  v.current = 0;
  v.fraction = 0;
  v.position = 0;
}

void Mixer::SetVolume(VoiceId id, int hundredthsDb) {
  if (Voice* v = Find(id)) {
    v->volume = hundredthsDb;
    UpdateGains(*v);
  }
}

void Mixer::SetPan(VoiceId id, int hundredthsDb) {
  if (Voice* v = Find(id)) {
    v->pan = hundredthsDb;
    UpdateGains(*v);
  }
}

void Mixer::UpdateGains(Voice& v) {
  const float gain = GainFromHundredthsDb(v.volume);
  // A pan of 600 multiplies the left by about 0.501 and leaves the right at the voice's gain.
  v.gainLeft = gain * GainFromHundredthsDb(v.pan > 0 ? -v.pan : 0);
  v.gainRight = gain * GainFromHundredthsDb(v.pan < 0 ? v.pan : 0);
}

bool Mixer::IsPlaying(VoiceId id) const {
  const Voice* v = Find(id);
  return v != nullptr && v->playing;
}

bool Mixer::IsLooping(VoiceId id) const {
  const Voice* v = Find(id);
  return v != nullptr && v->playing && v->loop;
}

std::uint64_t Mixer::Position(VoiceId id) const {
  const Voice* v = Find(id);
  return v == nullptr ? 0 : v->position;
}

bool Mixer::TakeEnded(VoiceId id) {
  Voice* v = Find(id);
  if (v == nullptr || !v->ended) return false;
  v->ended = false;
  return true;
}

void Mixer::SetMasterVolume(int hundredthsDb) { masterVolume_ = hundredthsDb; }

void Mixer::ReadBlock(Voice& v) {
  v.out.erase(v.out.begin(), v.out.begin() + static_cast<std::ptrdiff_t>(2 * v.outAt));
  v.outAt = 0;
  v.block.resize(2 * v.blockFrames);
  for (std::size_t k = 0; k < v.blockFrames; ++k, ++v.read) {
    StereoFrame frame;
    if (!v.readEnded && !v.reader->Next(frame)) {
      bool again = false;
      if (v.loop) {
        v.reader->Rewind();
        again = v.reader->Next(frame);
      }
      // The mark is the index of the first frame after the pass: a looping clip of 200 frames read
      // in a block of 512 leaves marks at 200 and 400.
      v.passEnds.push_back({v.read, again});
      if (!again) {
        v.readEnded = true;
        frame = {};
      }
    }
    v.block[2 * k] = frame.left;
    v.block[2 * k + 1] = frame.right;
  }
  if (!v.resampler) {
    v.out.insert(v.out.end(), v.block.begin(), v.block.end());
  } else if (!v.resampler->Process(v.block.data(), v.blockFrames, v.out)) {
    // A converter error ends the pass here.
    v.failed = true;
    if (!v.readEnded) v.passEnds.push_back({v.read, false});
    v.readEnded = true;
  }
}

bool Mixer::Begin(Voice& v) {
  ReadBlock(v);
  if (v.passEnds.empty() || v.passEnds.front().frame != 0) return true;
  if (!v.passEnds.front().again) {
    // No frame at all: the clip ends before it starts.
    v.playing = false;
    v.ended = true;
    Restart(v);
    return false;
  }
  // MixVoice compares marks with frame 1 and later, so a mark at 0 would stay in front and hide
  // those behind it.
  v.passEnds.pop_front();
  return true;
}

void Mixer::MixVoice(Voice& v, float* acc, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    if (v.read == 0 && !Begin(v)) return;
    // If the converter still gives nothing, this output frame is silent but the timing below goes
    // on.
    for (int tries = 0; 2 * v.outAt >= v.out.size() && tries < kMaxEmptyBlocks && !v.failed;
         ++tries)
      ReadBlock(v);
    float left = 0.0f, right = 0.0f;
    if (2 * v.outAt < v.out.size()) {
      left = v.out[2 * v.outAt];
      right = v.out[2 * v.outAt + 1];
      ++v.outAt;
    }
    acc[2 * i] += left * v.gainLeft;
    acc[2 * i + 1] += right * v.gainRight;
    v.fraction += v.step;
    // Above 44100 Hz one output frame can pass several clip frames: at 88200 Hz, two.
    while (v.fraction >= kOne) {
      v.fraction -= kOne;
      // Whether the next frame is still the clip's is known once it is read.
      const std::uint64_t next = v.current + 1;
      while (!v.readEnded && v.read <= next) ReadBlock(v);
      if (!v.passEnds.empty() && v.passEnds.front().frame == next) {
        const bool again = v.passEnds.front().again;
        v.passEnds.pop_front();
        // With looping switched off after the next pass was read ahead, the voice still ends here
        // and Restart discards those frames.
        if (!again || !v.loop) {
          // Played to the end: the next start is from the beginning (at
          // once for a voice set to loop after its last pass was read).
          Restart(v);
          // Leaving the loop keeps `current` and `position` at the 0 that Restart set.
          if (v.loop) break;
          v.playing = false;
          v.ended = true;
          return;
        }
      }
      v.current = next;
      ++v.position;
      if (v.loop && v.position >= v.clip->frames) v.position = 0;
    }
  }
}

void Mixer::Mix(std::int16_t* out, std::size_t frames) {
  if (paused_) {
    // A paused mix gives silence and does not advance.
    std::fill(out, out + 2 * frames, std::int16_t{0});
    return;
  }
  framesMixed_ += frames;
  accumulator_.assign(2 * frames, 0.0f);
  for (auto& [id, voice] : voices_)
    if (voice.playing) MixVoice(voice, accumulator_.data(), frames);
  const float master = GainFromHundredthsDb(masterVolume_);
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    // The master level comes before the clamp, so voices adding up to 1.6 still fit at a master
    // gain of 0.5.
    const float s = std::clamp(accumulator_[i] * master, -1.0f, 1.0f) * 32767.0f;
    out[i] = static_cast<std::int16_t>(std::lrint(s));
  }
}

}  // namespace vistrello::sound

/*
 * Mixes playing voices into interleaved 16-bit stereo at kMixRate. Mix zeroes a float accumulator,
 * lets MixVoice add each playing voice, resampled by linear interpolation and scaled by its left
 * and right gains, then applies the master volume and converts. A voice keeps its reader, two
 * neighbouring source frames and a fixed-point fraction between them, so it continues across Mix
 * calls where it left off. Calls with an unknown id do nothing or give zero or false.
 */
#include "sound/mixer.h"

#include <algorithm>
#include <cmath>

namespace vistrello::sound {
namespace {

constexpr std::uint64_t kOne = std::uint64_t{1} << 32;

}  // namespace

float GainFromHundredthsDb(int hundredthsDb) {
  if (hundredthsDb <= kSilence) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  // The unit is a hundredth of a decibel, so 2000 of them are a factor of ten in amplitude: -2000
  // gives 0.1.
  return static_cast<float>(std::pow(10.0, static_cast<double>(hundredthsDb) / 2000.0));
}

Mixer::VoiceId Mixer::CreateVoice(std::shared_ptr<const SoundClip> clip) {
  if (!clip || clip->rate == 0) return 0;
  const VoiceId id = nextId_++;
  Voice& voice = voices_[id];
  voice.clip = std::move(clip);
  voice.reader = voice.clip->Open();
  // Source frames per output frame in 32.32 fixed point: a clip at half of kMixRate steps by 2^31,
  // so each source frame lasts two output frames.
  voice.step = (static_cast<std::uint64_t>(voice.clip->rate) << 32) / kMixRate;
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

// Does not rewind: a stopped voice goes on from where it was.
void Mixer::Play(VoiceId id, bool loop) {
  if (Voice* v = Find(id)) {
    v->playing = true;
    v->loop = loop;
    v->ended = false;
  }
}

void Mixer::Stop(VoiceId id) {
  if (Voice* v = Find(id)) v->playing = false;
}

void Mixer::Rewind(VoiceId id) {
  if (Voice* v = Find(id)) {
    v->reader->Rewind();
    v->primed = false;
    v->hasNext = false;
    v->fraction = 0;
    v->position = 0;
  }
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
  // Pan only lowers the far side: +600 cuts the left by 6 dB, to about 0.5, and leaves the right
  // alone.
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

bool Mixer::Pull(Voice& v, StereoFrame& frame) {
  if (v.reader->Next(frame)) return true;
  if (!v.loop) return false;
  v.reader->Rewind();
  // Tried just once more, so a looping clip without frames ends instead of spinning.
  return v.reader->Next(frame);
}

void Mixer::MixVoice(Voice& v, float* acc, std::size_t frames) {
  if (!v.primed) {
    v.primed = true;
    // A voice that cannot give a first frame ends at once, and TakeEnded reports it.
    if (!Pull(v, v.current)) {
      v.playing = false;
      v.ended = true;
      v.primed = false;
      return;
    }
    v.hasNext = Pull(v, v.next);
    v.fraction = 0;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    float left = v.current.left, right = v.current.right;
    if (v.fraction != 0 && v.hasNext) {
      const float f =
          static_cast<float>(static_cast<double>(v.fraction) / static_cast<double>(kOne));
      left += (v.next.left - left) * f;
      right += (v.next.right - right) * f;
    }
    acc[2 * i] += left * v.gainLeft;
    acc[2 * i + 1] += right * v.gainRight;
    v.fraction += v.step;
    // A clip faster than kMixRate can pass several source frames in one output frame.
    while (v.fraction >= kOne) {
      v.fraction -= kOne;
      if (!v.hasNext) {
        // Played to the end: the next start is from the beginning.
        v.playing = false;
        v.ended = true;
        v.reader->Rewind();
        v.primed = false;
        v.position = 0;
        return;
      }
      ++v.position;
      if (v.loop && v.position >= v.clip->frames) v.position = 0;
      v.current = v.next;
      v.hasNext = Pull(v, v.next);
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
    // Clamping before the cast keeps loud sums from wrapping: 1.5 becomes 32767.
    const float s = std::clamp(accumulator_[i] * master, -1.0f, 1.0f) * 32767.0f;
    out[i] = static_cast<std::int16_t>(std::lrint(s));
  }
}

}  // namespace vistrello::sound

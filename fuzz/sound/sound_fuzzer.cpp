// Sound data is outside input: any bytes read as WAV and as MP3 must either
// play or give a reason, never crash, hang or allocate without bound; what
// plays is mixed for a while, looping, at two levels and pans.
//   seed corpus: fuzz/corpus/sound
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/mixer.h"
#include "sound/sound_clip.h"
#include "sound/wav_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vistrello::sound;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  const WavData wav = ParseWav(*bytes);
  if (wav.ok()) {
    const std::size_t end = wav.samplesOffset + wav.samples.size();
    if (end > bytes->size() || wav.format.blockAlign == 0) __builtin_trap();
  } else if (wav.problem.empty()) {
    __builtin_trap();
  }
  std::string problem;
  Mixer mixer;
  std::vector<std::int16_t> out(2 * 4096);
  for (auto clip : {SoundClip::FromWav(bytes, problem), SoundClip::FromMp3(bytes, problem)}) {
    if (!clip) continue;
    const Mixer::VoiceId voice = mixer.CreateVoice(clip);
    mixer.SetVolume(voice, -600);
    mixer.SetPan(voice, -2500);
    mixer.Play(voice, true);
    for (int i = 0; i < 4; ++i) mixer.Mix(out.data(), 4096);
    mixer.Rewind(voice);
    mixer.Play(voice, false);
    mixer.Mix(out.data(), 4096);
    mixer.DestroyVoice(voice);
  }
  return 0;
}

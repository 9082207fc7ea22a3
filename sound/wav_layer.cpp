#include "sound/wav_layer.h"

#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

// The clip is shared, so a clone's PrepareSound can skip loading it again.
DS_WAV_Constructor::DS_WAV_Constructor(const DS_WAV_Constructor& other)
    : DS_Sound_Ctrl(other), sound(other.sound), clip(other.clip) {}

void DS_WAV_Constructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadLink(ar, sound, "sound");
  ReadSoundRecord(ar);
}

void DS_WAV_Constructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteLink(ar, sound, "sound");
  WriteSoundRecord(ar);
  ar.EndRecord();
}

std::unique_ptr<DS_Sound_Ctrl> DS_WAV_Constructor::Clone() const {
  return std::make_unique<DS_WAV_Constructor>(*this);
}

bool DS_WAV_Constructor::LoadWav() {
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager == nullptr) {
    problem = "no resources to read the sound from";
    return false;
  }
  const ResourceRecord& record = manager->EnsureRecord(sound);
  if (record.data.empty()) {
    problem = "the document carries no data for the sound \"" + ToUtf8(sound.name) + "\"";
    return false;
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(record.data);
  std::string why;
  clip = sound::SoundClip::FromWav(std::move(bytes), why);
  if (!clip) {
    problem = "WAV \"" + ToUtf8(sound.name) + "\": " + why;
    return false;
  }
  problem.clear();
  SetVisibleLength(clip->durationHundredths);
  return true;
}

void DS_WAV_Constructor::PrepareSound() {
  if (!clip && !LoadWav()) return;
  // Voice 0 means none; a repeated call keeps the voice and only sets the levels again.
  if (voice == 0) MakeVoice(clip);
  if (auto m = mixer.lock(); m && voice != 0) {
    m->SetVolume(voice, WavVolume(volume.value));
    m->SetPan(voice, WavPan(balance.value));
  }
}

void DS_WAV_Constructor::StopSound() {
  if (auto m = mixer.lock(); m && voice != 0) m->Stop(voice);
}

void DS_WAV_Constructor::UpdateSound(float /*time*/) {
  const auto m = mixer.lock();
  if (!m || voice == 0) return;
  const int state = timeLine->StateCode();
  // In the cycle of states the visible phase is as long as the sound: at the
  // frame where the phase ends the mix has already played the sound to its
  // end while the time line still says visible. The sound starts once per
  // visible phase, not whenever it is silent in one.
  const bool oncePerPhase = timeLine->mode.value == 1;
  if (state != 0) playedThisPhase = false;
  if (m->IsPlaying(voice)) {
    if (state == 1 && m->IsLooping(voice)) m->Stop(voice);
  } else if (state == 0 && !(oncePerPhase && playedThisPhase)) {
    m->Rewind(voice);
    m->Play(voice, timeLine->mode.value == 0);
    playedThisPhase = true;
  }
}

}  // namespace vistrello

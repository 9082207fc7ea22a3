/*
 * Plays a layer's MP3 track as one voice of the current mixer. LoadMp3 takes the bytes stored in
 * the record, or else those of the file it names, and turns them into a clip that also sets the
 * layer's visible length. PrepareSound obtains the clip and the voice, after which UpdateSound
 * follows the time line's state to start and stop that voice. Without a mixer or a voice, updates
 * do nothing.
 */
#include "sound/mp3_layer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "scene/music_files.h"
#include "sound/music_player.h"

namespace vistrello {
namespace {

// The file at a stored path, read whole when it is a regular file within
// the size limit; empty with `problem` otherwise.
std::vector<std::uint8_t> ReadSourceFile(const ds_string& storedPath, std::string& problem) {
  std::vector<std::uint8_t> bytes;
  if (storedPath.empty()) {
    problem = "the layer carries no MP3 data and names no file";
    return bytes;
  }
  const std::filesystem::path path = PathFromStored(storedPath);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    problem = "the layer carries no MP3 data and \"" + ToUtf8(storedPath) + "\" is not a file";
    return bytes;
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > sound::kMaxMusicFileBytes) {
    problem = "\"" + ToUtf8(storedPath) + "\" cannot be read or is too large";
    return bytes;
  }
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    bytes.resize(static_cast<std::size_t>(size));
    // A short read drops everything, so a partly read track is never decoded.
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    std::fclose(file);
  }
  // Catches a failed open, a short read and a file of zero bytes alike.
  if (bytes.empty()) problem = "\"" + ToUtf8(storedPath) + "\" cannot be read";
  return bytes;
}

}  // namespace

// The clip is shared, not decoded again, so a clone made after loading skips LoadMp3 in
// PrepareSound.
DS_MP3_Constructor::DS_MP3_Constructor(const DS_MP3_Constructor& other)
    : DS_Sound_Ctrl(other), sound(other.sound), clip(other.clip) {}

void DS_MP3_Constructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  // The blob comes before the sound record, the order in which Write stores them.
  ar.ReadBlob(sound, "sound");
  ReadSoundRecord(ar);
}

void DS_MP3_Constructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  ar.WriteBlob(sound, "sound");
  WriteSoundRecord(ar);
  ar.EndRecord();
}

std::unique_ptr<DS_Sound_Ctrl> DS_MP3_Constructor::Clone() const {
  return std::make_unique<DS_MP3_Constructor>(*this);
}

bool DS_MP3_Constructor::LoadMp3() {
  std::string why;
  std::vector<std::uint8_t> data =
      sound.data.empty() ? ReadSourceFile(sound.sourcePath, why) : sound.data;
  // `why` is filled by ReadSourceFile whenever it returns nothing; embedded bytes, if present, win
  // over the stored path.
  if (data.empty()) {
    problem = why;
    return false;
  }
  clip = sound::SoundClip::FromMp3(
      std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), why);
  if (!clip) {
    problem = "MP3: " + why;
    return false;
  }
  problem.clear();
  // The length is in whole seconds: a track of 12.7 s gives 1200 hundredths.
  SetVisibleLength(clip->durationHundredths);
  return true;
}

void DS_MP3_Constructor::PrepareSound() {
  // A layer that fails to load keeps voice 0, and its updates then return early.
  if (!clip && !LoadMp3()) return;
  if (voice == 0) MakeVoice(clip);
  StopSound();
}

void DS_MP3_Constructor::StopSound() {
  if (auto m = mixer.lock(); m && voice != 0) m->Stop(voice);
}

void DS_MP3_Constructor::UpdateSound(float /*time*/) {
  const auto m = mixer.lock();
  if (!m || voice == 0) return;
  // The rewind is needed because a voice that ended or was stopped keeps its position. Volume and
  // balance are applied only at a start, so a change made during play is heard from the next start
  // on.
  if (!m->IsPlaying(voice) && timeLine->StateCode() == 0) {
    m->Rewind(voice);
    m->Play(voice, false);
    m->SetVolume(voice, Mp3Volume(volume.value));
    m->SetPan(voice, Mp3Balance(balance.value));
  }
  // The end of the track stops the voice by itself; the layer turning
  // invisible stops it here.
  if (timeLine->StateCode() == 1) m->Stop(voice);
}

}  // namespace vistrello

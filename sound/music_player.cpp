/*
 * Keeps the process's single music voice and reports when its file is over. Starting a file drops
 * the previous voice, builds a clip from the bytes and plays it once on the current mixer.
 * Completion reaches NextMusicEvent by two routes: the mixer's ended flag for a file that played
 * out, and a pending flag for one that could not start. Without a created player or a mixer,
 * neither is raised.
 */
#include "sound/music_player.h"

#include <system_error>

#include "sound/sound_system.h"

namespace vistrello::sound {
namespace {

struct Player {
  // Held weakly, so the player does not keep a mixer alive; every use locks it first.
  std::weak_ptr<Mixer> mixer;
  Mixer::VoiceId voice = 0;
  bool created = false;
  bool pendingComplete = false;
  int volume = 0;
  std::string problem;

  void DropVoice() {
    if (auto m = mixer.lock(); m && voice != 0) m->DestroyVoice(voice);
    voice = 0;
    mixer.reset();
  }
};

Player& ThePlayer() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static Player* player = new Player();
  return *player;
}

}  // namespace

bool CreateMusicPlayer() {
  ThePlayer().created = true;
  return true;
}

void ReleaseMusicPlayer() {
  Player& p = ThePlayer();
  p.DropVoice();
  p.pendingComplete = false;
  p.created = false;
}

void PlayMusicBytes(SharedBytes bytes, const std::string& name) {
  Player& p = ThePlayer();
  // The old voice goes before anything can fail, so a file that cannot play still ends the one
  // before it.
  p.DropVoice();
  p.pendingComplete = false;
  p.problem.clear();
  const std::shared_ptr<Mixer> mixer = CurrentMixer();
  if (!mixer || !p.created) return;  // no sound: nothing plays and nothing ends
  std::string problem;
  auto clip = SoundClip::FromFileBytes(std::move(bytes), problem);
  if (!clip) {
    p.problem = name + ": " + problem;
    // Makes the next NextMusicEvent report completion, so a list moves past the bad file.
    p.pendingComplete = true;
    return;
  }
  p.mixer = mixer;
  p.voice = mixer->CreateVoice(std::move(clip));
  mixer->SetVolume(p.voice, p.volume);
  mixer->Play(p.voice, false);
}

void PlayMusicFile(const std::filesystem::path& path) {
  if (!CurrentMixer() || !ThePlayer().created) {
    ThePlayer().DropVoice();
    ThePlayer().pendingComplete = false;
    return;
  }
  std::string problem;
  std::error_code error;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  if (!std::filesystem::is_regular_file(path, error)) {
    problem = "not a file";
  } else if (const auto size = std::filesystem::file_size(path, error); error) {
    problem = error.message();
  } else if (size > kMaxMusicFileBytes) {
    problem = "larger than " + std::to_string(kMaxMusicFileBytes) + " bytes";
  } else if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    // `size` still comes from the condition above. A file of zero bytes passes here and is turned
    // down later, when the clip is built.
    bytes->resize(static_cast<std::size_t>(size));
    if (std::fread(bytes->data(), 1, bytes->size(), file) != bytes->size()) problem = "read error";
    std::fclose(file);
  } else {
    problem = "cannot open";
  }
  if (!problem.empty()) {
    Player& p = ThePlayer();
    p.DropVoice();
    p.problem = path.string() + ": " + problem;
    p.pendingComplete = true;
    return;
  }
  PlayMusicBytes(std::move(bytes), path.string());
}

void RestartMusic() {
  Player& p = ThePlayer();
  if (auto m = p.mixer.lock(); m && p.voice != 0) {
    m->Rewind(p.voice);
    m->Play(p.voice, false);
  }
}

int MusicVolumeFor(std::uint32_t volume, bool mute) {
  if (mute) return kSilence;
  // 100 gives 0, 50 gives -2000 and 0 gives -4000, so only mute reaches kSilence. The cap at 1000
  // limits the result to 36000, which fits an int and which the mixer plays at full level.
  const double v =
      (static_cast<double>(std::min<std::uint32_t>(volume, 1000u)) * 100.0 - 10000.0) * 0.4;
  return static_cast<int>(v);
}

void SetMusicVolume(std::uint32_t volume, bool mute) {
  Player& p = ThePlayer();
  // Stored even when nothing plays, as PlayMusicBytes applies it to the next voice.
  p.volume = MusicVolumeFor(volume, mute);
  if (auto m = p.mixer.lock(); m && p.voice != 0) m->SetVolume(p.voice, p.volume);
}

long NextMusicEvent() {
  Player& p = ThePlayer();
  // Cleared on reading, so each failed file reports completion once.
  if (p.pendingComplete) {
    p.pendingComplete = false;
    return kMusicComplete;
  }
  if (auto m = p.mixer.lock(); m && p.voice != 0 && m->TakeEnded(p.voice)) return kMusicComplete;
  return -1;
}

const std::string& LastMusicProblem() { return ThePlayer().problem; }

}  // namespace vistrello::sound

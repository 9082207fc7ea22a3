/*
 * Keeps the process's one mixer and, when a device was opened, the output that plays it.
 * InitDirectSound tries the device at most once; SetCurrentMixer replaces the mixer and drops the
 * device output. The volume, pause and pump calls look the state up each time and do nothing when
 * their part is absent.
 */
#include "sound/sound_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sound/openal_output.h"

namespace vistrello::sound {
namespace {

struct System {
  std::shared_ptr<Mixer> mixer;
  std::unique_ptr<OpenAlOutput> output;
  bool tried = false;
};

// Never destroyed: the device stays open until the process ends, so no
// static destructor races the sound library's own teardown.
System& TheSystem() {
  static System* system = new System();
  return *system;
}

}  // namespace

std::shared_ptr<Mixer> CurrentMixer() { return TheSystem().mixer; }

void SetCurrentMixer(std::shared_ptr<Mixer> mixer) {
  System& s = TheSystem();
  // The output was opened on the old mixer, so it goes before the mixer is replaced.
  s.output.reset();
  s.mixer = std::move(mixer);
}

bool InitDirectSound() {
  System& s = TheSystem();
  // Comes before the tried check, so a mixer installed after a failed attempt still answers true.
  if (s.mixer) return true;
  if (s.tried) return false;
  s.tried = true;
  if (const char* off = std::getenv("VISTRELLO_NO_SOUND");
      off != nullptr && std::strcmp(off, "0") != 0)
    return false;
  auto mixer = std::make_shared<Mixer>();
  auto output = OpenAlOutput::Open(mixer);
  if (!output) {
    std::fputs("vistrello: no sound device could be opened; playing without sound\n", stderr);
    return false;
  }
  s.mixer = std::move(mixer);
  s.output = std::move(output);
  return true;
}

int PrimaryVolumeFor(std::uint32_t volume, bool mute) {
  if (mute) return kSilence;
  // The cap of 1000 keeps the product within int; 80 gives -1000 and 100 gives 0.
  return static_cast<int>(std::min<std::uint32_t>(volume, 1000u)) * 50 - 5000;
}

void SetPrimaryVolume(std::uint32_t volume, bool mute) {
  if (auto mixer = CurrentMixer()) mixer->SetMasterVolume(PrimaryVolumeFor(volume, mute));
}

void PumpSoundOutput() {
  if (System& s = TheSystem(); s.output) s.output->Pump();
}

void ShutdownSoundOutput() { TheSystem().output.reset(); }

void PauseSound(bool paused) {
  if (auto mixer = CurrentMixer()) mixer->SetPaused(paused);
}

}  // namespace vistrello::sound

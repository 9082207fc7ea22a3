// The process's sound: one mixer that every sound plays through, made current
// either by the sound device (OpenAL Soft, opened once per process) or by a
// program that writes the mix itself (`vistrello-tool render --audio`, tests).
//
// Without a device every sound operation does nothing and answers quietly:
// layers still read their data and keep their time lines, so a scene plays
// the same frames with or without sound, and the frame loop never waits on
// audio.
#pragma once

#include <cstdint>
#include <memory>

#include "sound/mixer.h"

namespace vistrello::sound {

// The current mixer; null when there is no sound.
std::shared_ptr<Mixer> CurrentMixer();
// Makes `mixer` current (null: no sound). A mixer made current here is fed by
// whoever installed it, not by the device.
void SetCurrentMixer(std::shared_ptr<Mixer> mixer);

// Opens the sound device and its mixer once per process; later calls answer
// at once. True when a mixer is current (also one installed by a program).
// False when there is no device or OpenAL fails (one line on stderr says so;
// everything else goes on as before), or when the environment variable
// VISTRELLO_NO_SOUND is set to anything but "0".
bool InitDirectSound();
// The primary volume: -10000 when muted, else volume x 50 - 5000.
void SetPrimaryVolume(std::uint32_t volume, bool mute);
int PrimaryVolumeFor(std::uint32_t volume, bool mute);

// Hands the device the next part of the mix (a quarter of a second ahead at
// most); does nothing without a device. Called once per frame; never waits.
void PumpSoundOutput();
// Closes the sound device (the process is ending); the mixer stays current.
void ShutdownSoundOutput();
// Holds every sound where it is (silence) or lets it go on.
void PauseSound(bool paused);

}  // namespace vistrello::sound

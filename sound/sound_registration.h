#pragma once

namespace vistrello {

// Registers the WAV and MP3 sound layers in the layer registry.
void RegisterSoundReaders();

}  // namespace vistrello

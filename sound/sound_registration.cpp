/*
 * Adds both sound layer types to the registry by constructing registrar locals, which live only
 * during the call.
 */
#include "sound/sound_registration.h"

#include "document/registry.h"
#include "sound/mp3_layer.h"
#include "sound/wav_layer.h"

namespace vistrello {

void RegisterSoundReaders() {
  const RegisterLayer<DS_WAV_Constructor> wav(DS_WAV_Constructor::kClassName);
  const RegisterLayer<DS_MP3_Constructor> mp3(DS_MP3_Constructor::kClassName);
}

}  // namespace vistrello

// What `vistrello-tool inspect` says about a document's sound: for every
// sound layer and music file, what plays (format, rate, length) or why it is
// silent.
#pragma once

#include <string>
#include <vector>

#include "scene/scene_document.h"
#include "sound/sound_clip.h"

namespace vistrello {

// One sound's format: kind, rate, and for WAV its channels and samples; then
// how long a layer of it is visible (`layer`) or its length in frames.
std::string DescribeSoundClip(const sound::SoundClip& clip, bool layer = true);

std::vector<std::string> DescribeSounds(const SceneDocument& document);

}  // namespace vistrello

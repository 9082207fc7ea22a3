// What `vistrello-tool inspect` says about a document's sound: for every
// sound layer and music file, what plays (format, rate, length) or why it is
// silent.
#pragma once

#include <string>
#include <vector>

#include "scene/scene_document.h"

namespace vistrello {

std::vector<std::string> DescribeSounds(const SceneDocument& document);

}  // namespace vistrello

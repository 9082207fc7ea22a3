// Mesh files of the 3D object layers (text .x) and the pictures of their example scenes.
#pragma once

#include <string>

#include "assets/generate/canvas.h"

namespace vistrello::assets {

bool WriteButterflyBody(const std::string& path);  // 68
bool WriteButterflyWing(const std::string& path);  // 69
bool WriteClock(const std::string& path);          // 70
bool WriteLeaf(const std::string& path);           // leaves example scene

Canvas MakeWingPicture();  // butterflies example scene, 256 x 256
Canvas MakeLeafPicture();  // leaves example scene, 128 x 256, alpha

}  // namespace vistrello::assets

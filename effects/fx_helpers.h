// Small conversions the effect layers share.
#pragma once

#include <array>
#include <cstdint>

#include "platform/d3dtypes.h"
#include "scene/scene_size.h"

namespace vistrello {

// (red, green, blue) / 255 of a COLORREF-layout colour (red in the low byte).
inline std::array<float, 3> ColorRgb(D3DCOLOR colour) {
  return {static_cast<float>(colour & 0xFF) / 255.0f,
          static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
          static_cast<float>((colour >> 16) & 0xFF) / 255.0f};
}

// A point in scene pixels as a fraction of the scene; a scene without size
// gives 0 rather than a division by zero.
inline std::array<float, 2> SceneFraction(float x, float y) {
  return {sceneWidth != 0.0f ? x / sceneWidth : 0.0f, sceneHeight != 0.0f ? y / sceneHeight : 0.0f};
}

// Width / height of a picture; a picture without height counts as square.
inline float PictureAspect(std::uint32_t width, std::uint32_t height) {
  return height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
}

}  // namespace vistrello

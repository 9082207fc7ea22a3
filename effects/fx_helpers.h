// Small conversions the effect layers share.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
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

// Where each of an area's four corners lies as it is seen, whichever order
// they are stored in (the authoring tool shows an area as a rectangle, never
// its corner order): x is 0 for the two corners furthest left and 1 for the
// two furthest right, y 0 for the two highest on the picture (smallest y) and
// 1 for the two lowest. Equal coordinates go by corner number.
inline std::array<std::array<float, 2>, 4> AreaCornerPlaces(
    const std::array<D3DXVECTOR3, 4>& corners) {
  std::array<std::array<float, 2>, 4> places{};
  for (std::size_t i = 0; i < 4; ++i) {
    int leftOf = 0, above = 0;  // corners before this one, across and down
    for (std::size_t j = 0; j < 4; ++j) {
      if (j == i) continue;
      const D3DXVECTOR3& a = corners[j];
      const D3DXVECTOR3& b = corners[i];
      if (a.x < b.x || (a.x == b.x && j < i)) ++leftOf;
      if (a.y < b.y || (a.y == b.y && j < i)) ++above;
    }
    places[i] = {leftOf >= 2 ? 1.0f : 0.0f, above >= 2 ? 1.0f : 0.0f};
  }
  return places;
}

// The smallest upright rectangle holding the corners: left, top, right, bottom.
inline std::array<float, 4> AreaBounds(const std::array<D3DXVECTOR3, 4>& corners) {
  std::array<float, 4> box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const D3DXVECTOR3& c : corners) {
    box[0] = std::min(box[0], c.x);
    box[1] = std::min(box[1], c.y);
    box[2] = std::max(box[2], c.x);
    box[3] = std::max(box[3], c.y);
  }
  return box;
}

// Width / height of a picture; a picture without height counts as square.
inline float PictureAspect(std::uint32_t width, std::uint32_t height) {
  return height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
}

}  // namespace vistrello

// Reading single pixels of a rendered frame, for tests that check where
// something landed rather than a whole reference picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gfx/device.h"

namespace vistrello::testing {

// The pixel (x, y) of `image` as 0xRRGGBB.
inline std::uint32_t PixelRgb(const gfx::Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Every channel of the 0xRRGGBB colours a and b differs by `tolerance` at most.
inline bool RgbNear(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

}  // namespace vistrello::testing

// Small pictures for rendering tests, written as BMP files.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vistrello::testing {

// A 24-bit BMP of w x h pixels, pixel (x, y) coloured rgb(x, y) as 0xRRGGBB,
// y downward.
std::vector<std::uint8_t> MakeBmp(int w, int h, const std::function<std::uint32_t(int, int)>& rgb);

}  // namespace vistrello::testing

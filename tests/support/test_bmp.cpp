/*
 * Makes a BMP in memory from a function that gives the colour at each x and y.
 */
#include "tests/support/test_bmp.h"

#include "tests/gfx_image/test_pictures.h"

namespace vistrello::testing {

std::vector<std::uint8_t> MakeBmp(int w, int h, const std::function<std::uint32_t(int, int)>& rgb) {
  gfx::testpics::Argb pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  // Only the low 24 bits are kept and alpha is set to full: 0x12345678 becomes 0xFF345678.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
             static_cast<std::size_t>(x)] = 0xFF000000u | (rgb(x, y) & 0xFFFFFFu);
  return gfx::testpics::Bmp24(w, h, pixels);
}

}  // namespace vistrello::testing

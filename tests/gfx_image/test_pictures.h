// Tiny pictures written byte by byte (BMP, TGA, DDS, GIF) or with stb_image_write
// (PNG, JPEG), for the decoder tests and the fuzzing corpus.
#pragma once

#include <cstdint>
#include <vector>

namespace vistrello::gfx::testpics {

using Bytes = std::vector<std::uint8_t>;
// Pixels are ARGB words, rows top first.
using Argb = std::vector<std::uint32_t>;

Bytes Bmp24(int w, int h, const Argb& px);
Bytes Bmp32(int w, int h, const Argb& px);  // BI_RGB 32-bit (alpha byte kept as written)
// Run-length coded palette BMP (bits 8: BI_RLE8, bits 4: BI_RLE4), rows bottom first;
// `codes` are the pixel data as stored. Palette entries are ARGB (alpha unused).
Bytes BmpRle(int w, int h, int bits, const Argb& palette, const Bytes& codes);
Bytes Tga24(int w, int h, const Argb& px, bool topDown);
Bytes Tga32(int w, int h, const Argb& px);
Bytes Png(int w, int h, const Argb& px);
Bytes Jpeg(int w, int h, const Argb& px, int quality);

struct DdsLayout {
  std::uint32_t flags = 0, fourCC = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
};
Bytes Dds(int w, int h, const DdsLayout& layout, const Bytes& data);
constexpr std::uint32_t kDdsAlphaPixels = 0x1, kDdsAlpha = 0x2, kDdsFourCC = 0x4, kDdsRgb = 0x40,
                        kDdsLuminance = 0x20000, kDdsBumpDuDv = 0x80000;
std::uint32_t FourCC(const char* s);

// GIF with a 4-colour global palette {red, green, blue, white}, built frame by frame.
struct GifFrame {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<std::uint8_t> indices;
  bool gce = true;
  int disposal = 0;
  int delayCs = 0;
  int transparent = -1;
  bool interlaced = false;
};
Bytes Gif(int w, int h, const std::vector<GifFrame>& frames);
// The four-frame sample used throughout: see the test for what each frame shows.
Bytes SampleGif();

}  // namespace vistrello::gfx::testpics

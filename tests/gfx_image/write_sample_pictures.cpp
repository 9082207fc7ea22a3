// Writes one small picture of each kind into the folder named on the command line.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/gfx_image/test_pictures.h"

// Returns 0 when every file was written, 2 for a wrong argument count and 1 at the first file that
// fails, leaving those before it in place.
int main(int argc, char** argv) {
  using namespace vistrello::gfx::testpics;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  // Six pixels for a 3x2 picture, with full, half and zero alpha among them.
  const Argb px = {0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0x00FFFFFF, 0xFF102030, 0xFF000000};
  Argb flat(16 * 8, 0xFF4080C0);
  // DXT5 stores a 4x4 block in 16 bytes, so this single block is the whole picture.
  Bytes dxt5 = {255,  0,    0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA,
                0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  GifFrame interlaced{0, 0, 1, 5, {0, 1, 2, 3, 0}, false};
  interlaced.interlaced = true;
  const std::pair<const char*, Bytes> files[] = {
      {"sample.bmp", Bmp24(3, 2, px)},
      {"sample32.bmp", Bmp32(3, 2, px)},
      {"sample.png", Png(3, 2, px)},
      {"sample.jpg", Jpeg(16, 8, flat, 75)},
      {"sample.tga", Tga24(3, 2, px, false)},
      {"sample.gif", SampleGif()},
      {"interlaced.gif", Gif(1, 5, {interlaced})},
      {"argb.dds", Dds(2, 1, {kDdsRgb | kDdsAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                       {1, 2, 3, 4, 5, 6, 7, 8})},
      {"v8u8.dds", Dds(2, 1, {kDdsBumpDuDv, 0, 16, 0xFF, 0xFF00, 0, 0}, {0x81, 0x7F, 0, 0})},
      {"dxt5.dds", Dds(4, 4, {kDdsFourCC, FourCC("DXT5")}, dxt5)},
  };
  for (const auto& [name, bytes] : files) {
    // The folder must exist already, as opening a stream creates no directories; a failed open
    // shows in the same stream check as a failed write.
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return 1;
  }
  return 0;
}

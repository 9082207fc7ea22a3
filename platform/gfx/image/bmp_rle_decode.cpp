// Run-length coded palette BMPs (BI_RLE8 and BI_RLE4), which ImageMagick and other
// writers produce for 8-bit and 4-bit palette pictures. Texels the codes never reach
// (after an end-of-line, a delta jump or an early end of bitmap) show palette entry 0.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/gfx/image/image_internal.h"

namespace vistrello::gfx::detail {
namespace {

ImageError Corrupt(const std::string& what) { return ImageError{"corrupt BMP: " + what}; }

}  // namespace

ImageResult<DecodedImage> DecodeBmpRle(std::span<const std::uint8_t> bytes,
                                       std::uint32_t compression, const DecodeLimits& limits) {
  const char* name = compression == 1 ? "RLE8" : "RLE4";
  if (bytes.size() < 54) return Corrupt("header truncated");
  const std::uint8_t* b = bytes.data();
  const std::uint32_t dataOffset = ReadU32(b + 10);
  const std::uint32_t headerSize = ReadU32(b + 14);
  const auto signedWidth = static_cast<std::int32_t>(ReadU32(b + 18));
  const auto signedHeight = static_cast<std::int32_t>(ReadU32(b + 22));
  const std::uint32_t bits = ReadU16(b + 28);
  const std::uint32_t colorsUsed = ReadU32(b + 46);
  if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4)) {
    return Corrupt(std::string(name) + " with " + std::to_string(bits) + " bits per pixel");
  }
  if (signedWidth <= 0 || signedHeight == 0 || signedHeight == INT32_MIN) {
    return Corrupt("size " + std::to_string(signedWidth) + "x" + std::to_string(signedHeight));
  }
  const auto width = static_cast<std::uint32_t>(signedWidth);
  const auto height = static_cast<std::uint32_t>(std::abs(signedHeight));
  const bool bottomUp = signedHeight > 0;
  if (!FitsLimits(width, height, limits))
    return ImageError{TooLargeMessage("BMP", width, height, limits)};

  // The palette follows the headers: four bytes (B, G, R, unused) per entry. Entries
  // the file does not hold are black.
  const std::uint64_t paletteStart = std::uint64_t{14} + headerSize;
  const std::uint32_t maxColors = 1u << bits;
  const std::uint32_t colors = colorsUsed == 0 ? maxColors : std::min(colorsUsed, maxColors);
  if (paletteStart + std::uint64_t{colors} * 4 > bytes.size()) return Corrupt("palette truncated");
  std::uint8_t palette[256][4] = {};
  for (std::uint32_t i = 0; i < colors; ++i) {
    const std::uint8_t* p = b + paletteStart + std::size_t{i} * 4;
    palette[i][0] = p[0];
    palette[i][1] = p[1];
    palette[i][2] = p[2];
    palette[i][3] = 255;
  }
  for (std::uint32_t i = colors; i < 256; ++i) palette[i][3] = 255;
  if (dataOffset >= bytes.size()) {
    return Corrupt("pixel data offset " + std::to_string(dataOffset) + " past the end of the " +
                   std::to_string(bytes.size()) + "-byte file");
  }

  ImageFrame frame;
  frame.width = width;
  frame.height = height;
  frame.format = PixelFormat::X8R8G8B8;
  frame.pixels.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    std::copy(palette[0], palette[0] + 4, frame.pixels.data() + i);
  }
  // x and y count in file order: y = 0 is the first row stored (the bottom one of a
  // bottom-up picture). Texels past the right edge are dropped.
  std::uint32_t x = 0, y = 0;
  auto put = [&](std::uint32_t index) {
    if (x < width && y < height) {
      const std::uint32_t row = bottomUp ? height - 1 - y : y;
      std::copy(palette[index], palette[index] + 4,
                frame.pixels.data() + (std::size_t{row} * width + x) * 4);
    }
    ++x;
  };
  const std::span<const std::uint8_t> data = bytes.subspan(dataOffset);
  std::size_t pos = 0;
  bool ended = false;
  while (!ended && y < height) {
    if (pos + 2 > data.size()) {
      return Corrupt(std::string(name) + " data ends at byte " + std::to_string(dataOffset + pos) +
                     " without an end-of-bitmap code");
    }
    const std::uint32_t count = data[pos], value = data[pos + 1];
    pos += 2;
    if (count > 0) {  // a run of one index (RLE8) or of two alternating ones (RLE4)
      for (std::uint32_t i = 0; i < count && x < width; ++i) {
        put(compression == 1 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        ended = true;
        break;
      case 2:  // jump right and up
        if (pos + 2 > data.size()) return Corrupt(std::string(name) + " delta code truncated");
        x += data[pos];
        y += data[pos + 1];
        pos += 2;
        break;
      default: {  // `value` indices stored as they are, padded to an even byte count
        const std::size_t stored = compression == 1 ? value : (value + 1) / 2;
        if (pos + stored > data.size()) {
          return Corrupt(std::string(name) + " literal run truncated at byte " +
                         std::to_string(dataOffset + pos));
        }
        for (std::uint32_t i = 0; i < value && x < width; ++i) {
          const std::uint8_t byte = data[pos + (compression == 1 ? i : i / 2)];
          put(compression == 1 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 15));
        }
        pos += stored + (stored & 1);
        break;
      }
    }
  }

  DecodedImage out;
  out.kind = SourceKind::Bmp;
  out.sourceWidth = width;
  out.sourceHeight = height;
  out.sourceFormat = PixelFormat::R8G8B8;  // as the uncompressed palette forms report
  out.frames.push_back(std::move(frame));
  return out;
}

}  // namespace vistrello::gfx::detail

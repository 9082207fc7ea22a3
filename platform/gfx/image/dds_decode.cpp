// DDS: the top level of the first surface. Signed bump formats (V8U8, V16U16)
// and A8 keep their format, since they sample differently from colour; every
// other uncompressed layout (any bit masks of 8/16/24/32 bits, luminance) and
// the DXT1-5 block formats are converted to A8R8G8B8 (X8R8G8B8 when there is no
// alpha), which samples the same.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gfx/image/image_internal.h"

namespace vistrello::gfx::detail {
namespace {

// Turns a DDS file held in memory into a single decoded frame. The file-level decoder checks the
// header and size limits first, then picks one of four routes: a raw copy for numeric formats,
// block decoding for the DXT codes, a raw copy for bump maps, or conversion through channel masks.
// Each route compares the bytes it needs with the data after the header before it reads any pixel.
// The block helpers share a 16-texel scratch array in B, G, R, A order, where colour is written
// first and alpha is laid over it.
constexpr std::size_t kHeaderEnd = 128;  // "DDS " + 124-byte header
// Bits of the flags word at byte 80. Several can be set at once, so the order in which the decoder
// tests them decides the route: FourCC first, then bump, then the masked layouts.
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCC = 0x4, kPfRgb = 0x40,
                        kPfLuminance = 0x20000, kPfBumpDuDv = 0x80000;

// Packs the first character into the lowest byte, which matches how the header field is read:
// "DXT1" gives 0x31545844. Going through uint8_t keeps a negative char from spreading sign bits
// into the higher bytes.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

ImageError Corrupt(const std::string& what) { return ImageError{"corrupt DDS: " + what}; }

// The pixel format fields in file order. DecodeDds fills this by position from bytes 80 to 104, so
// reordering the members would mix up the masks.
struct PixelLayout {
  std::uint32_t flags, fourCC, bits, r, g, b, a;
};

// One channel of a masked pixel, scaled to 0..255.
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask) {
  // An absent channel reads as 0; this also avoids dividing by a zero max below.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint64_t max = std::uint64_t{mask} >> shift;
  const std::uint64_t v = (std::uint64_t{pixel} & mask) >> shift;
  // Scales with rounding to nearest. For mask 0xF800 and pixel 0x8000, v is 16 and max is 31, so
  // (16 * 255 + 15) / 31 gives 132. The 64-bit type matters because a mask as wide as the pixel
  // would overflow 32 bits when multiplied by 255.
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// Names the stored layout for reporting only. The pixels are converted from the masks themselves,
// so Unknown does not stop a picture from being decoded.
PixelFormat MaskedSourceFormat(const PixelLayout& p) {
  // Without an alpha flag the mask field is ignored, so a leftover value there still matches the
  // entries that have no alpha.
  const std::uint32_t a = (p.flags & (kPfAlphaPixels | kPfAlpha)) ? p.a : 0;
  struct Known {
    std::uint32_t bits, r, g, b, a;
    PixelFormat f;
  } static constexpr kKnown[] = {
      {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, PixelFormat::A8R8G8B8},
      {32, 0xFF0000, 0xFF00, 0xFF, 0, PixelFormat::X8R8G8B8},
      {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, PixelFormat::A8B8G8R8},
      {32, 0xFF, 0xFF00, 0xFF0000, 0, PixelFormat::X8B8G8R8},
      {24, 0xFF0000, 0xFF00, 0xFF, 0, PixelFormat::R8G8B8},
      {16, 0xF800, 0x7E0, 0x1F, 0, PixelFormat::R5G6B5},
      {16, 0x7C00, 0x3E0, 0x1F, 0x8000, PixelFormat::A1R5G5B5},
      {16, 0x7C00, 0x3E0, 0x1F, 0, PixelFormat::X1R5G5B5},
      {16, 0xF00, 0xF0, 0xF, 0xF000, PixelFormat::A4R4G4B4},
      {16, 0xF00, 0xF0, 0xF, 0, PixelFormat::X4R4G4B4},
  };
  if (p.flags & kPfLuminance) return a ? PixelFormat::A8L8 : PixelFormat::L8;
  for (const Known& k : kKnown) {
    if (k.bits == p.bits && k.r == p.r && k.g == p.g && k.b == p.b && k.a == a) return k.f;
  }
  return PixelFormat::Unknown;
}

// 5:6:5 colour expanded to 8 bits per channel (bit replication).
void Expand565(std::uint16_t c, int rgb[3]) {
  // Replicating the top bits makes the range reach both ends: a 5-bit 31 becomes 248 | 7 = 255,
  // and 0 stays 0.
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// Colour block of DXT1-5 into 16 B, G, R, A texels. Four-colour mode always for
// DXT2-5; for DXT1, c0 <= c1 selects three colours plus transparent black.
void DecodeColorBlock(const std::uint8_t* blk, bool dxt1, std::uint8_t out[16][4]) {
  const std::uint16_t c0 = ReadU16(blk), c1 = ReadU16(blk + 2);
  int pal[4][4];
  Expand565(c0, pal[0]);
  Expand565(c1, pal[1]);
  pal[0][3] = pal[1][3] = 255;
  for (int i = 0; i < 3; ++i) {
    // The raw 16-bit values are compared, not the expanded colours, so the order of the two
    // endpoints in the block selects the mode.
    if (!dxt1 || c0 > c1) {
      // Palette entries 2 and 3 lie one third and two thirds of the way from c0 to c1, rounded.
      // Endpoints 255 and 0 give 170 and 85.
      pal[2][i] = (2 * pal[0][i] + pal[1][i] + 1) / 3;
      pal[3][i] = (pal[0][i] + 2 * pal[1][i] + 1) / 3;
    } else {
      pal[2][i] = (pal[0][i] + pal[1][i] + 1) / 2;
      pal[3][i] = 0;
    }
  }
  pal[2][3] = 255;
  pal[3][3] = (!dxt1 || c0 > c1) ? 255 : 0;
  const std::uint32_t bits = ReadU32(blk + 4);
  for (int t = 0; t < 16; ++t) {
    // Two bits per texel, lowest bits first, running left to right and then down the 4x4 block.
    const int* c = pal[(bits >> (2 * t)) & 3];
    // The palette is in R, G, B order while the output is B, G, R, so the first and third channels
    // swap here.
    out[t][0] = static_cast<std::uint8_t>(c[2]);
    out[t][1] = static_cast<std::uint8_t>(c[1]);
    out[t][2] = static_cast<std::uint8_t>(c[0]);
    out[t][3] = static_cast<std::uint8_t>(c[3]);
  }
}

// Four bits of alpha per texel, low nibble first. Only the alpha byte is written, so this must run
// after DecodeColorBlock, which sets all four.
void DecodeExplicitAlpha(const std::uint8_t* blk, std::uint8_t out[16][4]) {
  for (int t = 0; t < 16; ++t) {
    const int nibble = (blk[t / 2] >> ((t & 1) * 4)) & 15;
    // Multiplying by 17 repeats the nibble in both halves of the byte: 8 becomes 136 and 15
    // becomes 255.
    out[t][3] = static_cast<std::uint8_t>(nibble * 17);
  }
}

// Builds eight alpha levels from two endpoints and then picks one per texel with a 3-bit index.
// Like the explicit form, it overwrites the alpha left by the colour step.
void DecodeInterpolatedAlpha(const std::uint8_t* blk, std::uint8_t out[16][4]) {
  int a[8];
  a[0] = blk[0];
  a[1] = blk[1];
  // A larger first endpoint gives six levels in between: 255 and 0 make a[2] = (6 * 255 + 3) / 7 =
  // 219. Otherwise there are four in between, and the last two slots are fixed at 0 and 255.
  if (a[0] > a[1]) {
    for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1] + 3) / 7;
  } else {
    for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1] + 2) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  std::uint64_t bits = 0;
  // The 48 index bits are gathered into one integer because 3-bit indices straddle byte
  // boundaries.
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t{blk[2 + i]} << (8 * i);
  for (int t = 0; t < 16; ++t) out[t][3] = static_cast<std::uint8_t>(a[(bits >> (3 * t)) & 7]);
}

}  // namespace

ImageResult<DecodedImage> DecodeDds(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits) {
  if (bytes.size() < kHeaderEnd) {
    return Corrupt("header truncated (" + std::to_string(bytes.size()) + " of 128 bytes)");
  }
  const std::uint8_t* h = bytes.data();
  if (ReadU32(h + 4) != 124) return Corrupt("header size is not 124 at byte 4");
  const std::uint32_t height = ReadU32(h + 12), width = ReadU32(h + 16);
  const PixelLayout pf{ReadU32(h + 80), ReadU32(h + 84),  ReadU32(h + 88), ReadU32(h + 92),
                       ReadU32(h + 96), ReadU32(h + 100), ReadU32(h + 104)};
  if (width == 0 || height == 0) return Corrupt("zero size");
  // Runs before any pixel buffer is sized, so the header alone cannot cause a huge allocation.
  if (!FitsLimits(width, height, limits)) {
    return ImageError{TooLargeMessage("DDS", width, height, limits)};
  }
  const std::span<const std::uint8_t> data = bytes.subspan(kHeaderEnd);

  DecodedImage out;
  out.kind = SourceKind::Dds;
  out.sourceWidth = width;
  out.sourceHeight = height;
  ImageFrame frame;
  frame.width = width;
  frame.height = height;
  const std::size_t count = std::size_t{width} * height;
  auto needBytes = [&](std::uint64_t n) -> bool { return data.size() >= n; };
  auto truncated = [&](std::uint64_t n) {
    return Corrupt("pixel data truncated (" + std::to_string(data.size()) + " of " +
                   std::to_string(n) + " bytes after the header)");
  };

  // The field counts only when its flag is set; otherwise it is treated as 0 and control falls
  // through to the bump and mask routes.
  std::uint32_t fourCC = (pf.flags & kPfFourCC) ? pf.fourCC : 0;
  // Some writers store the Direct3D format number in place of a FourCC.
  if (fourCC == 60 || fourCC == 64 || fourCC == 28 || fourCC == 50 || fourCC == 21 ||
      fourCC == 22) {
    // The number is used directly as the enum value, and the pixels are kept in that format
    // without conversion.
    const auto f = static_cast<PixelFormat>(fourCC);
    out.sourceFormat = f;
    frame.format = f;
    const std::uint64_t n = std::uint64_t{count} * FrameBytesPerPixel(f);
    if (!needBytes(n)) return truncated(n);
    frame.pixels.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    if (f == PixelFormat::X8R8G8B8) {
      // The fourth byte of this format is unused in the file, so it is set to opaque.
      for (std::size_t i = 0; i < count; ++i) frame.pixels[i * 4 + 3] = 255;
    }
    out.frames.push_back(std::move(frame));
    return out;
  }
  if (fourCC == FourCC("DXT1") || fourCC == FourCC("DXT2") || fourCC == FourCC("DXT3") ||
      fourCC == FourCC("DXT4") || fourCC == FourCC("DXT5")) {
    const bool dxt1 = fourCC == FourCC("DXT1");
    const bool explicitAlpha = fourCC == FourCC("DXT2") || fourCC == FourCC("DXT3");
    // Partial blocks at the right and bottom edges are stored whole, hence the rounding up: a
    // width of 5 takes 2 blocks.
    const std::uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const std::size_t blockSize = dxt1 ? 8 : 16;
    const std::uint64_t n = std::uint64_t{bw} * bh * blockSize;
    if (!needBytes(n)) return truncated(n);
    out.sourceFormat = static_cast<PixelFormat>(fourCC);
    frame.format = PixelFormat::A8R8G8B8;
    frame.pixels.resize(count * 4);
    std::uint8_t texels[16][4];
    for (std::uint32_t by = 0; by < bh; ++by) {
      for (std::uint32_t bx = 0; bx < bw; ++bx) {
        const std::uint8_t* blk = data.data() + (std::size_t{by} * bw + bx) * blockSize;
        // In the 16-byte blocks the alpha half comes first and the colour half starts at byte 8; a
        // DXT1 block is colour alone.
        DecodeColorBlock(dxt1 ? blk : blk + 8, dxt1, texels);
        if (explicitAlpha) DecodeExplicitAlpha(blk, texels);
        if (!dxt1 && !explicitAlpha) DecodeInterpolatedAlpha(blk, texels);
        for (int t = 0; t < 16; ++t) {
          const std::uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
          // Drops the padding texels of edge blocks. At width 5 the second block covers x = 4 to
          // 7, and only x = 4 is kept.
          if (x < width && y < height) {
            std::memcpy(frame.pixels.data() + (std::size_t{y} * width + x) * 4, texels[t], 4);
          }
        }
      }
    }
    out.frames.push_back(std::move(frame));
    return out;
  }
  // Direct3D 10 formats follow a second header; like the Direct3D 9 loaders, this
  // reader does not take them.
  if (fourCC == FourCC("DX10")) return ImageError{"unsupported DDS pixel format (DX10 header)"};
  if (fourCC != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "unsupported DDS pixel format (FourCC 0x%08X)", fourCC);
    return ImageError{text};
  }

  if (pf.flags & kPfBumpDuDv) {
    // The masks must match exactly, with the first component in the low bits, because the bytes
    // are copied without rearranging.
    if (pf.bits == 16 && pf.r == 0xFF && pf.g == 0xFF00) {
      frame.format = PixelFormat::V8U8;
    } else if (pf.bits == 32 && pf.r == 0xFFFF && pf.g == 0xFFFF0000u) {
      frame.format = PixelFormat::V16U16;
    } else {
      return ImageError{"unsupported DDS pixel format (bump map of " + std::to_string(pf.bits) +
                        " bits)"};
    }
    out.sourceFormat = frame.format;
    const std::uint64_t n = std::uint64_t{count} * FrameBytesPerPixel(frame.format);
    if (!needBytes(n)) return truncated(n);
    frame.pixels.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    out.frames.push_back(std::move(frame));
    return out;
  }

  // The bit count must be a whole number of bytes up to four, since pixelAt builds each pixel in a
  // 32-bit value.
  if (!(pf.flags & (kPfRgb | kPfLuminance | kPfAlpha)) ||
      (pf.bits != 8 && pf.bits != 16 && pf.bits != 24 && pf.bits != 32)) {
    return ImageError{"unsupported DDS pixel format (flags 0x" + std::to_string(pf.flags) + ", " +
                      std::to_string(pf.bits) + " bits)"};
  }
  const std::size_t bpp = pf.bits / 8;
  const std::uint64_t n = std::uint64_t{count} * bpp;
  if (!needBytes(n)) return truncated(n);
  const bool alphaOnly = (pf.flags & kPfAlpha) && !(pf.flags & (kPfRgb | kPfLuminance));
  // The flag and a non-zero mask are both needed. With an empty mask Channel would return 0 and
  // make the whole picture transparent.
  const bool hasAlpha = (pf.flags & (kPfAlphaPixels | kPfAlpha)) && pf.a != 0;
  out.sourceFormat = alphaOnly ? PixelFormat::A8 : MaskedSourceFormat(pf);
  // Assembles a pixel with its lowest byte first: 10 20 30 (hex) in a 24-bit file gives 0x302010.
  // Reading byte by byte keeps the last pixel from touching memory beyond it.
  auto pixelAt = [&](std::size_t i) {
    const std::uint8_t* p = data.data() + i * bpp;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < bpp; ++k) v |= std::uint32_t{p[k]} << (8 * k);
    return v;
  };
  if (alphaOnly) {
    frame.format = PixelFormat::A8;
    frame.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) frame.pixels[i] = Channel(pixelAt(i), pf.a);
  } else {
    frame.format = hasAlpha ? PixelFormat::A8R8G8B8 : PixelFormat::X8R8G8B8;
    frame.pixels.resize(count * 4);
    const bool luminance = (pf.flags & kPfLuminance) != 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t v = pixelAt(i);
      std::uint8_t* d = frame.pixels.data() + i * 4;
      if (luminance) {
        // Grey level comes from the red mask alone; the green and blue masks are not consulted.
        d[0] = d[1] = d[2] = Channel(v, pf.r);
      } else {
        d[0] = Channel(v, pf.b);
        d[1] = Channel(v, pf.g);
        d[2] = Channel(v, pf.r);
      }
      d[3] = hasAlpha ? Channel(v, pf.a) : 255;
    }
  }
  out.frames.push_back(std::move(frame));
  return out;
}

}  // namespace vistrello::gfx::detail

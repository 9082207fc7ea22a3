/*
 * Builds small image files in memory for the decoders to read. The BMP, TGA, DDS and GIF writers
 * push header fields and pixels into a byte vector in file order through the little-endian U16 and
 * U32, so the sequence of the pushes is the file layout. PNG and JPEG instead turn the ARGB words
 * into RGBA bytes and let stb_image_write hand its output to Append. GIF frames pass through
 * LzwLiterals, which yields a valid stream without finding repeated strings. Sizes given by the
 * caller are not checked against the pixel data.
 */
#include "tests/gfx_image/test_pictures.h"

#include <stb/stb_image_write.h>

#include <cstring>

namespace vistrello::gfx::testpics {
namespace {

// Low byte first; bits above the sixteenth are dropped, which U32 relies on for its upper half.
void U16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void U32(Bytes& b, std::uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}
std::uint8_t Ch(std::uint32_t argb, int shift) { return static_cast<std::uint8_t>(argb >> shift); }

Bytes BmpWith(int w, int h, const Argb& px, int bpp) {
  // Rows are padded to a multiple of four bytes: at 24 bits, w = 2 gives (6 + 3) & ~3 = 8, so two
  // zero bytes follow the six of pixels.
  const int rowBytes = (w * bpp / 8 + 3) & ~3;
  Bytes b = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header; pixels follow at once, as there is
  // no palette.
  U32(b, 54 + rowBytes * h);
  U32(b, 0);
  U32(b, 54);
  U32(b, 40);
  U32(b, w);
  U32(b, h);  // positive: rows bottom first
  U16(b, 1);
  U16(b, bpp);
  U32(b, 0);  // BI_RGB
  U32(b, rowBytes * h);
  U32(b, 2835);
  U32(b, 2835);
  U32(b, 0);
  U32(b, 0);
  for (int y = h - 1; y >= 0; --y) {
    const std::size_t start = b.size();
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = px[y * w + x];
      b.insert(b.end(), {Ch(p, 0), Ch(p, 8), Ch(p, 16)});
      if (bpp == 32) b.push_back(Ch(p, 24));
    }
    while (b.size() - start < static_cast<std::size_t>(rowBytes)) b.push_back(0);
  }
  return b;
}

}  // namespace

Bytes BmpRle(int w, int h, int bits, const Argb& palette, const Bytes& codes) {
  // The palette sits between headers and codes at four bytes an entry, so four colours put the
  // codes at 54 + 16 = 70.
  const std::uint32_t dataOffset = 54 + 4 * static_cast<std::uint32_t>(palette.size());
  Bytes b = {'B', 'M'};
  U32(b, dataOffset + static_cast<std::uint32_t>(codes.size()));
  U32(b, 0);
  U32(b, dataOffset);
  U32(b, 40);
  U32(b, w);
  U32(b, h);
  U16(b, 1);
  U16(b, bits);
  U32(b, bits == 8 ? 1 : 2);  // BI_RLE8 or BI_RLE4
  U32(b, static_cast<std::uint32_t>(codes.size()));
  U32(b, 2835);
  U32(b, 2835);
  U32(b, static_cast<std::uint32_t>(palette.size()));
  U32(b, 0);
  for (std::uint32_t p : palette) b.insert(b.end(), {Ch(p, 0), Ch(p, 8), Ch(p, 16), 0});
  b.insert(b.end(), codes.begin(), codes.end());
  return b;
}

namespace {

Bytes TgaWith(int w, int h, const Argb& px, int bpp, bool topDown) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  U16(b, w);
  U16(b, h);
  b.push_back(static_cast<std::uint8_t>(bpp));
  // Bit 0x20 marks the top row as first, and the low bits give the alpha depth; a 32-bit top-down
  // picture gets 0x28.
  b.push_back(static_cast<std::uint8_t>((topDown ? 0x20 : 0) | (bpp == 32 ? 8 : 0)));
  for (int i = 0; i < h; ++i) {
    const int y = topDown ? i : h - 1 - i;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = px[y * w + x];
      b.insert(b.end(), {Ch(p, 0), Ch(p, 8), Ch(p, 16)});
      if (bpp == 32) b.push_back(Ch(p, 24));
    }
  }
  return b;
}

std::vector<std::uint8_t> Rgba(const Argb& px) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t p : px) out.insert(out.end(), {Ch(p, 16), Ch(p, 8), Ch(p, 0), Ch(p, 24)});
  return out;
}

// stb may deliver a file in several pieces, so each is added to the end of the vector passed as
// context.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// LZW stream of literal codes only, with the code size growing exactly as a decoder
// expects, and a clear code before the table fills.
Bytes LzwLiterals(const std::vector<std::uint8_t>& indices, int minCodeSize) {
  Bytes out;
  std::uint32_t acc = 0;
  int nbits = 0;
  const int clear = 1 << minCodeSize;
  // The two codes after the literals are clear and end, so the table starts at clear + 2. For
  // minCodeSize 2 that is clear 4, end 5, next 6, with 3-bit codes.
  int codeSize = minCodeSize + 1, next = clear + 2;
  bool havePrev = false;
  auto put = [&](int code) {
    // Codes are packed from the low bit up; at most 7 bits wait here, so a 12-bit code fits
    // easily.
    acc |= static_cast<std::uint32_t>(code) << nbits;
    nbits += codeSize;
    while (nbits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      nbits -= 8;
    }
  };
  put(clear);
  for (std::uint8_t idx : indices) {
    if (next >= 4000) {
      // The clear code must go out at the old width, before codeSize is reset.
      put(clear);
      codeSize = minCodeSize + 1;
      next = clear + 2;
      havePrev = false;
    }
    put(idx);
    // A decoder adds no entry for the first code after a clear, having no previous string to
    // extend.
    if (havePrev) ++next;
    // With minCodeSize 2, the third literal brings next to 8, so the fourth is written with 4
    // bits. Indices 0, 1, 2, 3 thus become the bytes 0x44 0x34 0x05.
    if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    havePrev = true;
  }
  put(clear + 1);
  if (nbits > 0) out.push_back(static_cast<std::uint8_t>(acc));
  return out;
}

}  // namespace

Bytes Bmp24(int w, int h, const Argb& px) { return BmpWith(w, h, px, 24); }
Bytes Bmp32(int w, int h, const Argb& px) { return BmpWith(w, h, px, 32); }
Bytes Tga24(int w, int h, const Argb& px, bool topDown) { return TgaWith(w, h, px, 24, topDown); }
Bytes Tga32(int w, int h, const Argb& px) { return TgaWith(w, h, px, 32, true); }

Bytes Png(int w, int h, const Argb& px) {
  Bytes out;
  const auto rgba = Rgba(px);
  stbi_write_png_to_func(Append, &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

Bytes Jpeg(int w, int h, const Argb& px, int quality) {
  Bytes out;
  const auto rgba = Rgba(px);
  stbi_write_jpg_to_func(Append, &out, w, h, 4, rgba.data(), quality);
  return out;
}

// Needs at least four readable characters. The first lands in the low byte, so U32 writes them
// back in reading order.
std::uint32_t FourCC(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

Bytes Dds(int w, int h, const DdsLayout& l, const Bytes& data) {
  Bytes b = {'D', 'D', 'S', ' '};
  U32(b, 124);
  U32(b, 0x1007);  // caps, height, width, pixel format
  // Height comes before width in this header, unlike the other formats here.
  U32(b, h);
  U32(b, w);
  U32(b, 0);
  U32(b, 0);
  U32(b, 1);
  for (int i = 0; i < 11; ++i) U32(b, 0);
  U32(b, 32);
  U32(b, l.flags);
  U32(b, l.fourCC);
  U32(b, l.bits);
  U32(b, l.r);
  U32(b, l.g);
  U32(b, l.b);
  U32(b, l.a);
  U32(b, 0x1000);  // DDSCAPS_TEXTURE
  for (int i = 0; i < 4; ++i) U32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Gif(int w, int h, const std::vector<GifFrame>& frames) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  U16(b, w);
  U16(b, h);
  b.insert(b.end(), {0x81, 0, 0});  // global table of 4 colours
  b.insert(b.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  for (const GifFrame& f : frames) {
    if (f.gce) {
      b.insert(b.end(), {0x21, 0xF9, 4});
      // Disposal sits above the transparency bit: disposal 3 with a transparent index gives 3 << 2
      // | 1 = 13.
      b.push_back(static_cast<std::uint8_t>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
      U16(b, f.delayCs);
      b.push_back(static_cast<std::uint8_t>(f.transparent >= 0 ? f.transparent : 0));
      b.push_back(0);
    }
    b.push_back(0x2C);
    U16(b, f.x);
    U16(b, f.y);
    U16(b, f.w);
    U16(b, f.h);
    // Only the flag is set; the indices are written as given, so an interlaced frame must list its
    // rows in stored order.
    b.push_back(f.interlaced ? 0x40 : 0);
    b.push_back(2);  // LZW minimum code size
    // Must match the minimum code size just written, and indices must stay below 4, where the
    // clear code begins.
    const Bytes lzw = LzwLiterals(f.indices, 2);
    // Data goes out in blocks of at most 255 bytes behind a length byte, 300 bytes as 255 and 45;
    // the zero after the loop ends the chain.
    for (std::size_t i = 0; i < lzw.size(); i += 255) {
      const std::size_t n = std::min<std::size_t>(255, lzw.size() - i);
      b.push_back(static_cast<std::uint8_t>(n));
      b.insert(b.end(), lzw.begin() + i, lzw.begin() + i + n);
    }
    b.push_back(0);
  }
  b.push_back(0x3B);
  return b;
}

// In the second frame index 3 is transparent, so only the bottom right pixel is painted, red, and
// disposal 3 then puts back what it covered. The last frame has no control block.
Bytes SampleGif() {
  // 0 red, 1 green, 2 blue, 3 white.
  return Gif(2, 2,
             {
                 {0, 0, 2, 2, {0, 1, 2, 3}, true, 1, 10, -1},
                 {0, 0, 2, 2, {3, 3, 3, 0}, true, 3, 20, 3},
                 {0, 0, 1, 1, {1}, true, 2, 0, -1},
                 {1, 0, 1, 1, {2}, false, 0, 0, -1},
             });
}

}  // namespace vistrello::gfx::testpics

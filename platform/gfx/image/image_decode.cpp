#include "platform/gfx/image/image_decode.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/gfx/image/image_internal.h"

// The stb decoder is compiled into this file with private linkage, so its size
// ceiling applies and nothing clashes with other users of stb in the process.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

namespace vistrello::gfx {

int FrameBytesPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::A8R8G8B8:
    case PixelFormat::X8R8G8B8:
    case PixelFormat::V16U16:
      return 4;
    case PixelFormat::V8U8:
      return 2;
    case PixelFormat::A8:
    case PixelFormat::L8:
      return 1;
    default:
      return 0;
  }
}

namespace {

bool StartsWith(std::span<const std::uint8_t> b, const char* magic, std::size_t n) {
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

const char* KindName(SourceKind k) {
  switch (k) {
    case SourceKind::Bmp:
      return "BMP";
    case SourceKind::Jpeg:
      return "JPEG";
    case SourceKind::Png:
      return "PNG";
    case SourceKind::Tga:
      return "TGA";
    case SourceKind::Dds:
      return "DDS";
    case SourceKind::Gif:
      return "GIF";
  }
  return "?";
}

// stb_image 2.27 trusts the symbol counts of a JPEG Huffman table: more than 256
// symbols write past its tables. Every table stb would read is checked first, by
// walking the markers the way its parser does: segments by their length, and after
// a scan header, entropy data up to the first marker that is neither a stuffed zero
// nor a restart. Returns false when a table is oversized.
bool JpegHuffmanTablesFit(std::span<const std::uint8_t> b, std::size_t pos) {
  auto at = [&](std::size_t i) -> std::uint32_t { return i < b.size() ? b[i] : 0; };
  while (pos < b.size()) {
    // Next marker: skip to a 0xFF, then past fill bytes.
    while (pos < b.size() && b[pos] != 0xFF) ++pos;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return true;
    const std::uint8_t m = b[pos++];
    if (m == 0xD9) return true;                                        // end of image
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // no segment
    if (pos + 2 > b.size()) return true;
    const std::size_t length = (at(pos) << 8) | at(pos + 1);
    if (m == 0xC4) {
      long left = static_cast<long>(length) - 2;
      std::size_t p = pos + 2;
      while (left > 0) {
        const std::uint32_t q = at(p++);
        if ((q >> 4) > 1 || (q & 15) > 3) return true;  // stb stops here
        std::uint32_t n = 0;
        for (int i = 0; i < 16; ++i) n += at(p++);
        if (n > 256) return false;
        p += n;
        left -= 17 + static_cast<long>(n);
      }
      if (left != 0) return true;  // stb rejects the segment after reading it
    }
    if (length < 2) return true;
    pos += length;
    if (m == 0xDA) {  // entropy-coded data follows the scan header
      while (pos + 1 < b.size()) {
        if (b[pos] == 0xFF && b[pos + 1] != 0x00 && !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7)) {
          break;
        }
        ++pos;
      }
    }
  }
  return true;
}

const char* StbReason() {
  const char* r = stbi_failure_reason();
  return r ? r : "undecodable";
}

// Where the data after a JPEG start-of-image marker begins, or 0 when the bytes do
// not start with one. Like stb, fill bytes (0xFF) may precede the marker.
std::size_t JpegDataStart(std::span<const std::uint8_t> b) {
  std::size_t pos = 0;
  while (pos < b.size() && b[pos] == 0xFF) ++pos;
  return pos >= 1 && pos < b.size() && b[pos] == 0xD8 ? pos + 1 : 0;
}

// stb_image fills the rows of an uncompressed BMP or TGA that the file does not
// hold with zeros, so a header of a few bytes would become a picture of up to
// the size limit. Uncompressed pixel data must be in the file: returns the
// bytes needed and the bytes there, or nothing when the form is not checked.
struct PixelBytes {
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

std::optional<PixelBytes> UncompressedPixelBytes(std::span<const std::uint8_t> b, SourceKind kind) {
  auto u16 = [&](std::size_t i) { return std::uint32_t{b[i]} | (std::uint32_t{b[i + 1]} << 8); };
  auto u32 = [&](std::size_t i) { return u16(i) | (u16(i + 2) << 16); };
  if (kind == SourceKind::Bmp) {
    if (b.size() < 30) return std::nullopt;
    const std::uint32_t headerSize = u32(14);
    std::uint64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    if (headerSize == 12) {
      width = u16(18);
      height = u16(20);
      bits = u16(24);
    } else if (headerSize >= 40 && b.size() >= 34) {
      const auto w = static_cast<std::int32_t>(u32(18));
      const auto h = static_cast<std::int32_t>(u32(22));
      width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(w)));
      height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(h)));
      bits = u16(28);
      compression = u32(30);
    } else {
      return std::nullopt;
    }
    // 0 = BI_RGB, 3 = BI_BITFIELDS: rows stored as they are.
    if (compression != 0 && compression != 3) return std::nullopt;
    if (height == 0) return std::nullopt;
    // Some writers leave out the padding of the last row.
    const std::uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    const std::uint64_t lastRow = (width * bits + 7) / 8;
    const std::uint64_t headers = std::uint64_t{14} + headerSize;
    return PixelBytes{rowBytes * (height - 1) + lastRow,
                      b.size() > headers ? b.size() - headers : 0};
  }
  if (kind == SourceKind::Tga) {
    if (b.size() < 18) return std::nullopt;
    const std::uint32_t type = b[2];
    if (type != 1 && type != 2 && type != 3) return std::nullopt;  // 9-11 are run-length coded
    const std::uint64_t paletteBytes = std::uint64_t{u16(5)} * ((b[7] + 7u) / 8u);
    const std::uint64_t headers = 18u + b[0] + (b[1] != 0 ? paletteBytes : 0);
    const std::uint64_t pixelBytes = std::uint64_t{u16(12)} * u16(14) * ((b[16] + 7u) / 8u);
    return PixelBytes{pixelBytes, b.size() > headers ? b.size() - headers : 0};
  }
  return std::nullopt;
}

// BMP, PNG, JPEG and TGA through stb_image, converted to B, G, R, A bytes.
ImageResult<DecodedImage> DecodeWithStb(std::span<const std::uint8_t> bytes, SourceKind kind,
                                        bool sniffed, const DecodeLimits& limits) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return ImageError{"picture too large: more than 2 GiB of file bytes"};
  }
  const int len = static_cast<int>(bytes.size());
  if (kind == SourceKind::Jpeg && !JpegHuffmanTablesFit(bytes, JpegDataStart(bytes))) {
    return ImageError{"corrupt JPEG: Huffman table with more than 256 symbols"};
  }
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp)) {
    if (!sniffed) return ImageError{"not a picture: unknown format"};
    return ImageError{std::string("corrupt ") + KindName(kind) + ": " + StbReason()};
  }
  if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > limits.maxSide ||
      static_cast<std::uint32_t>(h) > limits.maxSide ||
      std::uint64_t{4} * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) >
          limits.maxTotalBytes) {
    return ImageError{std::string("picture too large: ") + KindName(kind) + " of " +
                      std::to_string(w) + "x" + std::to_string(h) + " (limit " +
                      std::to_string(limits.maxSide) + " per side)"};
  }
  if (const auto pixels = UncompressedPixelBytes(bytes, kind);
      pixels && pixels->needed > pixels->available) {
    return ImageError{std::string("corrupt ") + KindName(kind) + ": the pixel data needs " +
                      std::to_string(pixels->needed) + " bytes, the file holds " +
                      std::to_string(pixels->available)};
  }
  int dw = 0, dh = 0, dc = 0;
  stbi_uc* rgba = stbi_load_from_memory(bytes.data(), len, &dw, &dh, &dc, 4);
  if (!rgba) {
    return ImageError{std::string("corrupt ") + KindName(kind) + ": " + StbReason()};
  }
  if (dw != w || dh != h) {
    stbi_image_free(rgba);
    return ImageError{std::string("corrupt ") + KindName(kind) + ": size changed while decoding"};
  }
  ImageFrame frame;
  frame.width = static_cast<std::uint32_t>(w);
  frame.height = static_cast<std::uint32_t>(h);
  const std::size_t count = std::size_t{frame.width} * frame.height;
  frame.pixels.resize(count * 4);
  bool translucent = false;
  for (std::size_t i = 0; i < count; ++i) {
    const stbi_uc* s = rgba + i * 4;
    std::uint8_t* d = frame.pixels.data() + i * 4;
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = s[3];
    translucent |= s[3] != 255;
  }
  stbi_image_free(rgba);
  const bool hasAlpha = dc == 2 || dc == 4 || comp == 2 || comp == 4 || translucent;
  frame.format = hasAlpha ? PixelFormat::A8R8G8B8 : PixelFormat::X8R8G8B8;

  DecodedImage out;
  out.kind = kind;
  out.sourceWidth = frame.width;
  out.sourceHeight = frame.height;
  if (kind == SourceKind::Jpeg) {
    out.sourceFormat = PixelFormat::X8R8G8B8;
  } else if (comp == 1) {
    out.sourceFormat = PixelFormat::L8;
  } else if (comp == 2) {
    out.sourceFormat = PixelFormat::A8L8;
  } else if (comp == 3) {
    out.sourceFormat = PixelFormat::R8G8B8;
  } else {
    out.sourceFormat = PixelFormat::A8R8G8B8;
  }
  out.frames.push_back(std::move(frame));
  return out;
}

}  // namespace

ImageResult<DecodedImage> DecodeImage(std::span<const std::uint8_t> bytes,
                                      const DecodeLimits& limits) {
  if (bytes.empty()) return ImageError{"not a picture: no bytes"};
  if (StartsWith(bytes, "DDS ", 4)) return detail::DecodeDds(bytes, limits);
  if (StartsWith(bytes, "GIF87a", 6) || StartsWith(bytes, "GIF89a", 6)) {
    return detail::DecodeGif(bytes, limits);
  }
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) {
    return DecodeWithStb(bytes, SourceKind::Png, true, limits);
  }
  if (JpegDataStart(bytes) != 0) {
    return DecodeWithStb(bytes, SourceKind::Jpeg, true, limits);
  }
  if (StartsWith(bytes, "BM", 2)) return DecodeWithStb(bytes, SourceKind::Bmp, true, limits);
  // TGA has no signature: it is whatever stb recognises once the others are ruled out.
  return DecodeWithStb(bytes, SourceKind::Tga, false, limits);
}

}  // namespace vistrello::gfx

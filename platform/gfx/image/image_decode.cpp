#include "platform/gfx/image/image_decode.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/gfx/image/image_internal.h"

// The stb decoder (BMP and TGA only: PNG and JPEG go to libpng and libjpeg-turbo) is
// compiled into this file with private linkage, so its size ceiling applies and
// nothing clashes with other users of stb in the process.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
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

namespace detail {

bool FitsLimits(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
  return width <= limits.maxSide && height <= limits.maxSide &&
         width * height * 4 <= limits.maxTotalBytes;
}

std::string TooLargeMessage(const char* kind, std::uint64_t width, std::uint64_t height,
                            const DecodeLimits& limits) {
  std::string text = std::string("picture too large: ") + kind + " of " + std::to_string(width) +
                     "x" + std::to_string(height) + " (limit ";
  if (width > limits.maxSide || height > limits.maxSide) {
    return text + std::to_string(limits.maxSide) + " per side)";
  }
  const std::uint64_t mib = 1024 * 1024;
  const std::string total = limits.maxTotalBytes % mib == 0
                                ? std::to_string(limits.maxTotalBytes / mib) + " MiB"
                                : std::to_string(limits.maxTotalBytes) + " bytes";
  return text + total + " of pixels at 4 bytes each)";
}

}  // namespace detail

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

const char* StbReason() {
  const char* r = stbi_failure_reason();
  return r ? r : "undecodable";
}

// Where the data after a JPEG start-of-image marker begins, or 0 when the bytes do
// not start with one. Fill bytes (0xFF) may precede the marker.
std::size_t JpegDataStart(std::span<const std::uint8_t> b) {
  std::size_t pos = 0;
  while (pos < b.size() && b[pos] == 0xFF) ++pos;
  return pos >= 1 && pos < b.size() && b[pos] == 0xD8 ? pos + 1 : 0;
}

// libjpeg wants the start-of-image marker first; fill bytes before it are dropped.
std::span<const std::uint8_t> FromJpegMarker(std::span<const std::uint8_t> b) {
  return b.subspan(JpegDataStart(b) - 2);
}

// The compression field of a BMP with a Windows information header, or 0.
std::uint32_t BmpCompression(std::span<const std::uint8_t> b) {
  if (b.size() < 34 || detail::ReadU32(b.data() + 14) < 40) return 0;
  return detail::ReadU32(b.data() + 30);
}

// stb_image fills the rows of a BMP or TGA that the file does not hold with zeros,
// so a header of a few bytes would become a picture of up to the size limit. The
// pixel data must be in the file: all of it when stored as it is, and for a
// run-length coded TGA at least one packet (a count byte and a pixel) per 128
// pixels. Returns the bytes needed and the bytes there, or nothing when the form
// is not checked.
struct PixelBytes {
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
  bool atLeast = false;  // run-length coded: a lower bound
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
    const bool runLength = type == 9 || type == 10 || type == 11;
    if (type != 1 && type != 2 && type != 3 && !runLength) return std::nullopt;
    const std::uint64_t paletteBytes = std::uint64_t{u16(5)} * ((b[7] + 7u) / 8u);
    const std::uint64_t headers = 18u + b[0] + (b[1] != 0 ? paletteBytes : 0);
    const std::uint64_t pixels = std::uint64_t{u16(12)} * u16(14);
    const std::uint64_t pixelSize = (b[16] + 7u) / 8u;
    const std::uint64_t needed =
        runLength ? (pixels + 127) / 128 * (1 + pixelSize) : pixels * pixelSize;
    return PixelBytes{needed, b.size() > headers ? b.size() - headers : 0, runLength};
  }
  return std::nullopt;
}

// BMP and TGA through stb_image, converted to B, G, R, A bytes.
ImageResult<DecodedImage> DecodeWithStb(std::span<const std::uint8_t> bytes, SourceKind kind,
                                        bool sniffed, const DecodeLimits& limits) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return ImageError{"picture too large: more than 2 GiB of file bytes"};
  }
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp)) {
    if (!sniffed) return ImageError{"not a picture: unknown format"};
    return ImageError{std::string("corrupt ") + KindName(kind) + ": " + StbReason()};
  }
  if (w <= 0 || h <= 0) {
    return ImageError{std::string("corrupt ") + KindName(kind) + ": size " + std::to_string(w) +
                      "x" + std::to_string(h)};
  }
  if (!detail::FitsLimits(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits)) {
    return ImageError{detail::TooLargeMessage(KindName(kind), static_cast<std::uint32_t>(w),
                                              static_cast<std::uint32_t>(h), limits)};
  }
  if (const auto pixels = UncompressedPixelBytes(bytes, kind);
      pixels && pixels->needed > pixels->available) {
    return ImageError{std::string("corrupt ") + KindName(kind) + ": the pixel data needs " +
                      (pixels->atLeast ? "at least " : "") + std::to_string(pixels->needed) +
                      " bytes, the file holds " + std::to_string(pixels->available)};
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
  if (comp == 1) {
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
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) return detail::DecodePng(bytes, limits);
  if (JpegDataStart(bytes) != 0) return detail::DecodeJpeg(FromJpegMarker(bytes), limits);
  if (StartsWith(bytes, "BM", 2)) {
    const std::uint32_t compression = BmpCompression(bytes);
    if (compression == 1 || compression == 2) {
      return detail::DecodeBmpRle(bytes, compression, limits);
    }
    return DecodeWithStb(bytes, SourceKind::Bmp, true, limits);
  }
  // TGA has no signature: it is whatever stb recognises once the others are ruled out.
  return DecodeWithStb(bytes, SourceKind::Tga, false, limits);
}

}  // namespace vistrello::gfx

/*
 * Finds the format of a block of bytes by trying one signature after another, then turns that
 * answer into a display name or a file extension. The first match wins, so the order of the tests
 * matters: fixed signatures come first, then the broad MP3 frame test, then two guesses from the
 * content, text before TGA. Nothing is kept between calls.
 */
#include "resources/resource_kind.h"

#include <algorithm>
#include <string_view>

namespace vistrello {

namespace {

// The cast matters where char is signed: '\x89' would be -119 there and not equal the byte 0x89
// (137). Bytes shorter than the prefix do not match.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Our effect files are text that declares a technique.
bool LooksLikeEffectText(std::span<const std::uint8_t> bytes) {
  // Only the first 65536 bytes are looked at; a technique declared further on is not found.
  const std::size_t scan = std::min<std::size_t>(bytes.size(), 1 << 16);
  for (std::size_t i = 0; i < scan; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), scan);
  return text.find("technique") != std::string_view::npos;
}

// An uncompressed or run-length true-colour TGA header (no magic of its own).
bool LooksLikeTga(std::span<const std::uint8_t> bytes) {
  // This also covers the read of bytes[16] below.
  if (bytes.size() < 18) return false;
  const std::uint8_t colourMapType = bytes[1];
  const std::uint8_t imageType = bytes[2];
  const std::uint8_t depth = bytes[16];
  return colourMapType <= 1 && (imageType == 2 || imageType == 10 || imageType == 3) &&
         (depth == 24 || depth == 32 || depth == 8);
}

}  // namespace

ResourceKind DetectResourceKind(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return ResourceKind::Empty;
  if (StartsWith(bytes, "BM")) return ResourceKind::Bmp;
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n")) return ResourceKind::Png;
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return ResourceKind::Jpeg;
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return ResourceKind::Gif;
  if (StartsWith(bytes, "DDS ")) return ResourceKind::Dds;
  if (StartsWith(bytes, "xof ")) return ResourceKind::X;
  // Bytes 4 to 7 of a RIFF file hold a length, so the form name is compared at offset 8. The clamp
  // keeps subspan in range: 6 bytes starting with RIFF leave an empty rest, which does not match.
  if (StartsWith(bytes, "RIFF") &&
      StartsWith(bytes.subspan(std::min<std::size_t>(8, bytes.size())), "WAVE")) {
    return ResourceKind::Wav;
  }
  if (StartsWith(bytes, std::string_view("\x01\x09\xFF\xFE", 4))) return ResourceKind::D3D9Effect;
  // Without a tag the data starts with a frame, whose first 11 bits are set: FF FB passes, as FB &
  // E0 is E0.
  if (StartsWith(bytes, "ID3") ||
      (bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0)) {
    return ResourceKind::Mp3;
  }
  if (LooksLikeEffectText(bytes)) return ResourceKind::Effect;
  if (LooksLikeTga(bytes)) return ResourceKind::Tga;
  return ResourceKind::Unknown;
}

std::string_view ResourceKindName(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Empty:
      return "empty";
    case ResourceKind::Bmp:
      return "BMP";
    case ResourceKind::Png:
      return "PNG";
    case ResourceKind::Jpeg:
      return "JPEG";
    case ResourceKind::Gif:
      return "GIF";
    case ResourceKind::Dds:
      return "DDS";
    case ResourceKind::Tga:
      return "TGA";
    case ResourceKind::X:
      return "X";
    case ResourceKind::Wav:
      return "WAV";
    case ResourceKind::Mp3:
      return "MP3";
    case ResourceKind::Effect:
      return "effect";
    case ResourceKind::D3D9Effect:
      return "D3D9 effect";
    case ResourceKind::Unknown:
      break;
  }
  return "unknown";
}

std::string_view ResourceKindExtension(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Bmp:
      return "bmp";
    case ResourceKind::Png:
      return "png";
    case ResourceKind::Jpeg:
      return "jpg";
    case ResourceKind::Gif:
      return "gif";
    case ResourceKind::Dds:
      return "dds";
    case ResourceKind::Tga:
      return "tga";
    case ResourceKind::X:
      return "x";
    case ResourceKind::Wav:
      return "wav";
    case ResourceKind::Mp3:
      return "mp3";
    case ResourceKind::Effect:
      return "fx";
    case ResourceKind::D3D9Effect:
      return "fxo";
    // Listed by name instead of a default label, so a compiler can warn when a new kind is left
    // out.
    case ResourceKind::Empty:
    case ResourceKind::Unknown:
      break;
  }
  return "bin";
}

}  // namespace vistrello

// What kind of file the bytes of a stored resource are, told from their first
// bytes: for listings and for naming extracted files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vistrello {

enum class ResourceKind {
  Empty,
  Bmp,
  Png,
  Jpeg,
  Gif,
  Dds,
  Tga,
  X,
  Wav,
  Mp3,
  Effect,
  D3D9Effect,
  SceneDocument,
  Unknown
};

ResourceKind DetectResourceKind(std::span<const std::uint8_t> bytes);

// "BMP", "PNG", "JPEG", "GIF", "DDS", "TGA", "X", "WAV", "MP3", "effect",
// "D3D9 effect", "scene document", "empty", "unknown".
std::string_view ResourceKindName(ResourceKind kind);

// File extension without the dot: "bmp", "png", "jpg", "gif", "dds", "tga",
// "x", "wav", "mp3", "fx", "fxo", "dds" (a scene document, as `build` names
// them), "bin".
std::string_view ResourceKindExtension(ResourceKind kind);

}  // namespace vistrello

// Decoders behind DecodeImage, one per container the stb decoders do not cover.
#pragma once

#include <cstdint>
#include <span>

#include "platform/gfx/image/image_decode.h"

namespace vistrello::gfx::detail {

ImageResult<DecodedImage> DecodeDds(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits);
// Every frame composited on the logical screen as the disposal methods say.
ImageResult<DecodedImage> DecodeGif(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits);

inline std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace vistrello::gfx::detail

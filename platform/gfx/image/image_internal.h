// Decoders behind DecodeImage, one per container the stb decoders do not cover.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/gfx/image/image_decode.h"

namespace vistrello::gfx::detail {

ImageResult<DecodedImage> DecodeDds(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits);
// Every frame composited on the logical screen as the disposal methods say.
ImageResult<DecodedImage> DecodeGif(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits);
ImageResult<DecodedImage> DecodePng(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits);
ImageResult<DecodedImage> DecodeJpeg(std::span<const std::uint8_t> bytes,
                                     const DecodeLimits& limits);
// Palette BMPs in run-length coding (RLE8, RLE4); `compression` is 1 or 2.
ImageResult<DecodedImage> DecodeBmpRle(std::span<const std::uint8_t> bytes,
                                       std::uint32_t compression, const DecodeLimits& limits);

// Whether one frame of width x height fits the per-side and pixel-byte limits.
bool FitsLimits(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits);
// "picture too large: <kind> of WxH (limit ...)", naming the limit it is over.
std::string TooLargeMessage(const char* kind, std::uint64_t width, std::uint64_t height,
                            const DecodeLimits& limits);

inline std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace vistrello::gfx::detail

// Resampling with the D3DX filter set, on decoded frames (CPU only).
//
// Filters (D3DX_FILTER_* values; the low byte selects, the high bits are flags):
//   None      no scaling: the source is copied into the top-left corner and the
//             rest of the destination is transparent black, as D3DX documents.
//   Point     nearest source texel to each destination texel centre.
//   Linear    bilinear: a tent one source texel wide.
//   Triangle  a separable tent whose half-width is max(1, source/destination) source
//             texels, so it interpolates when enlarging and averages every covered
//             texel when reducing. Same-size copies are exact.
//   Box       area average (the 2x2 average when halving).
// Texels beyond the edge wrap around to the opposite edge, as D3DX filters do unless
// the MirrorU/MirrorV flags ask for mirroring. Results are rounded to nearest;
// D3DX's optional dithering is not reproduced.
// Signed formats (V8U8, V16U16) are filtered as signed values.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/image/image_decode.h"

namespace vistrello::gfx {

namespace D3dxFilter {
constexpr std::uint32_t None = 1;
constexpr std::uint32_t Point = 2;
constexpr std::uint32_t Linear = 3;
constexpr std::uint32_t Triangle = 4;
constexpr std::uint32_t Box = 5;
constexpr std::uint32_t MirrorU = 0x10000;
constexpr std::uint32_t MirrorV = 0x20000;
constexpr std::uint32_t MirrorW = 0x40000;
constexpr std::uint32_t Mirror = 0x70000;
constexpr std::uint32_t Dither = 0x80000;
}  // namespace D3dxFilter

// D3DX_DEFAULT for sizes, level counts and filters; D3DX_DEFAULT_NONPOW2 keeps the
// source size instead of rounding it up.
constexpr std::uint32_t kD3dxDefault = 0xFFFFFFFFu;
constexpr std::uint32_t kD3dxDefaultNonPow2 = 0xFFFFFFFEu;

// Smallest power of two >= v (1 for 0); values above 2^31 give 2^31.
std::uint32_t NextPowerOfTwo(std::uint32_t v);
// Levels of a full chain down to 1x1: floor(log2(max(w, h))) + 1.
std::uint32_t FullMipLevelCount(std::uint32_t width, std::uint32_t height);

// The source resampled to width x height with a D3DX filter value (kD3dxDefault =
// Triangle). Width and height must be >= 1.
ImageFrame ResampleImage(const ImageFrame& src, std::uint32_t width, std::uint32_t height,
                         std::uint32_t filter);

// Level 0 followed by levels 1.. each half the size of the one before (at least 1),
// made from the previous level with mipFilter (kD3dxDefault = Box; None = Point).
// levels 0 or kD3dxDefault = full chain; more than a full chain is cut to it.
std::vector<ImageFrame> BuildMipChain(ImageFrame top, std::uint32_t levels,
                                      std::uint32_t mipFilter);

// D3DX colour keying: every A8R8G8B8 / X8R8G8B8 texel equal to the ARGB key becomes
// transparent black (X8 texels compare with alpha 255). A key of 0 does nothing.
// Returns true when a texel was replaced; the frame is then A8R8G8B8.
bool ApplyColorKey(ImageFrame& frame, std::uint32_t argbKey);

// What D3DXCreateTextureFromFileInMemoryEx does on the CPU: the texture size
// (0 or kD3dxDefault: source rounded up to powers of two; kD3dxDefaultNonPow2: the
// source size), colour key, resampling with filter and the mip chain.
struct TextureLevelsRequest {
  std::uint32_t width = kD3dxDefault;
  std::uint32_t height = kD3dxDefault;
  std::uint32_t mipLevels = 1;
  std::uint32_t filter = kD3dxDefault;
  std::uint32_t mipFilter = kD3dxDefault;
  std::uint32_t colorKey = 0;
};
std::vector<ImageFrame> PrepareTextureLevels(const ImageFrame& source,
                                             const TextureLevelsRequest& request);

}  // namespace vistrello::gfx

namespace vistrello::gfx {

// Converts between decoded-frame formats the way a D3DX surface copy does:
// A8R8G8B8 <-> X8R8G8B8 (X8 alpha written as 255), colour -> A8 (the alpha),
// colour -> L8 (0.299 R + 0.587 G + 0.114 B), L8 -> colour, A8 -> colour (black with
// that alpha). Signed formats convert only to themselves. False when not possible.
bool ConvertFrameFormat(const ImageFrame& src, PixelFormat target, ImageFrame* out);

}  // namespace vistrello::gfx

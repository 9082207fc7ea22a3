// Textures from picture bytes on a gfx::Device, with the behaviour of
// D3DXCreateTextureFromFileInMemoryEx and D3DXLoadSurfaceFromSurface:
//  * width/height 0 or kD3dxDefault: the source size rounded up to powers of two
//    (kD3dxDefaultNonPow2 keeps the source size); the picture is resampled with
//    `filter` (D3dxFilter::*, kD3dxDefault = Triangle). The info reports the
//    SOURCE size, which callers use for aspect and placement.
//  * mipLevels 1 = one level; 0 or kD3dxDefault = the full chain, made with
//    `mipFilter` (kD3dxDefault = Box).
//  * format Unknown = as decoded (A8R8G8B8, X8R8G8B8 for pictures without alpha,
//    V8U8 / V16U16 / A8 / L8 from DDS); otherwise converted (see ConvertFrameFormat).
//  * colorKey (ARGB, 0 = none): matching texels become transparent black.
// A GIF gives its first frame here; CreateTexturesFromAnimatedImage gives all.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/image/image_decode.h"
#include "platform/gfx/image/image_resample.h"

namespace vistrello::gfx {

// D3DXIMAGE_INFO (the fields this system reads).
struct ImageInfo {
  std::uint32_t Width = 0;  // source picture size
  std::uint32_t Height = 0;
  std::uint32_t Depth = 1;
  std::uint32_t MipLevels = 1;
  PixelFormat Format = PixelFormat::Unknown;  // source format
  SourceKind Kind = SourceKind::Bmp;
  std::uint32_t FrameCount = 1;
};

std::shared_ptr<Texture> CreateTextureFromFileInMemoryEx(
    Device& device, std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t mipLevels, std::uint32_t usage, Format format, Pool pool, std::uint32_t filter,
    std::uint32_t mipFilter, D3DCOLOR colorKey, ImageInfo* info, std::string* error = nullptr);

// The same from a file (read whole, at most 512 MiB).
std::shared_ptr<Texture> CreateTextureFromFileEx(Device& device, const std::string& path,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t mipLevels, std::uint32_t usage,
                                                 Format format, Pool pool, std::uint32_t filter,
                                                 std::uint32_t mipFilter, D3DCOLOR colorKey,
                                                 ImageInfo* info, std::string* error = nullptr);

// Every frame of a picture (one for stills), each a texture made as above, with the
// seconds each frame shows (empty for stills).
struct AnimatedTextures {
  std::vector<std::shared_ptr<Texture>> frames;
  std::vector<double> delays;
  ImageInfo info;
};
ImageResult<AnimatedTextures> CreateTexturesFromAnimatedImage(
    Device& device, std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t mipLevels, std::uint32_t usage, Format format, Pool pool, std::uint32_t filter,
    std::uint32_t mipFilter, D3DCOLOR colorKey);

// A texture holding already decoded levels (level 0 first, each the next size down).
ImageResult<std::shared_ptr<Texture>> CreateTextureFromLevels(Device& device,
                                                              const std::vector<ImageFrame>& levels,
                                                              std::uint32_t usage, Format format,
                                                              Pool pool);

// Resamples one level of src into one level of dst (sizes may differ) with a D3DX
// filter, through a CPU read-back (render-target textures included) and an upload.
Result LoadSurfaceFromSurface(Texture& dst, std::uint32_t dstLevel, Texture& src,
                              std::uint32_t srcLevel, std::uint32_t filter);

// One texture level read back into a frame (rows top first). False on failure.
bool ReadTextureLevel(Texture& texture, std::uint32_t level, ImageFrame* out);

}  // namespace vistrello::gfx

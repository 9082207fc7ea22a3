/*
 * Turns encoded pictures into textures and copies texture levels back and forth through CPU
 * frames. CreateTextureFromFileEx reads a file and hands its bytes to
 * CreateTextureFromFileInMemoryEx; that function and CreateTexturesFromAnimatedImage decode them
 * and meet in TextureFromFrame, which prepares the levels and passes them to
 * CreateTextureFromLevels for conversion and upload. LoadSurfaceFromSurface starts instead from
 * ReadTextureLevel and ends in the same Upload. Errors travel as ImageResult inside; the two
 * single-texture loaders turn them into a null pointer and an optional message.
 */
#include "platform/gfx/image/texture_from_file.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vistrello::gfx {
namespace {

// gfx::Format and PixelFormat share the Direct3D numbers for every frame format.
Format ToDeviceFormat(PixelFormat f) { return static_cast<Format>(static_cast<std::uint32_t>(f)); }
// Keeps the number and uses a size of 0 bytes per pixel as the sign that frames cannot hold the
// format. Callers must test for Unknown before using the result.
PixelFormat ToPixelFormat(Format f) {
  const auto p = static_cast<PixelFormat>(static_cast<std::uint32_t>(f));
  return FrameBytesPerPixel(p) ? p : PixelFormat::Unknown;
}

// Copies a frame into one level. The frame must have exactly the level's size and format: nothing
// here checks it, and the loop writes frame.height rows of rowBytes each.
bool Upload(Texture& texture, std::uint32_t level, const ImageFrame& frame) {
  const LockedRect rect = texture.LockRect(level, Lock::None);
  if (!rect.bits) return false;
  const std::size_t rowBytes = frame.Pitch();
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    // Rows are copied singly because the texture's pitch may exceed the frame's packed row. With
    // rowBytes 20 and a pitch of 32, row 2 is read at byte 40 and written at byte 64.
    std::memcpy(static_cast<std::uint8_t*>(rect.bits) + static_cast<std::size_t>(rect.pitch) * y,
                frame.pixels.data() + rowBytes * y, rowBytes);
  }
  return Succeeded(texture.UnlockRect(level));
}

// Takes size and format from the source picture, not from the texture, which may be scaled or
// converted. Depth and MipLevels keep their default of 1.
ImageInfo InfoOf(const DecodedImage& image) {
  ImageInfo info;
  info.Width = image.sourceWidth;
  info.Height = image.sourceHeight;
  info.Format = image.sourceFormat;
  info.Kind = image.kind;
  info.FrameCount = static_cast<std::uint32_t>(image.frames.size());
  return info;
}

// Shared step for still and animated pictures. Keying and filtering work on the decoded format;
// conversion to the requested one comes afterwards in CreateTextureFromLevels, so the key is
// compared with the decoded colours.
ImageResult<std::shared_ptr<Texture>> TextureFromFrame(Device& device, const ImageFrame& frame,
                                                       std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t mipLevels, std::uint32_t usage,
                                                       Format format, Pool pool,
                                                       std::uint32_t filter,
                                                       std::uint32_t mipFilter, D3DCOLOR colorKey) {
  TextureLevelsRequest request;
  request.width = width;
  request.height = height;
  request.mipLevels = mipLevels;
  request.filter = filter;
  request.mipFilter = mipFilter;
  request.colorKey = colorKey;
  std::vector<ImageFrame> levels = PrepareTextureLevels(frame, request);
  return CreateTextureFromLevels(device, levels, usage, format, pool);
}

}  // namespace

bool ReadTextureLevel(Texture& texture, std::uint32_t level, ImageFrame* out) {
  const SurfaceDesc desc = texture.GetLevelDesc(level);
  const PixelFormat format = ToPixelFormat(desc.format);
  // Tested before the lock, so this exit has nothing to unlock.
  if (format == PixelFormat::Unknown || desc.width == 0 || desc.height == 0) return false;
  const LockedRect rect = texture.LockRect(level, Lock::ReadOnly);
  if (!rect.bits) return false;
  ImageFrame frame;
  frame.width = desc.width;
  frame.height = desc.height;
  frame.format = format;
  const std::size_t rowBytes = frame.Pitch();
  // The frame is packed without row padding, which the copy below strips.
  frame.pixels.resize(rowBytes * frame.height);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    std::memcpy(
        frame.pixels.data() + rowBytes * y,
        static_cast<const std::uint8_t*>(rect.bits) + static_cast<std::size_t>(rect.pitch) * y,
        rowBytes);
  }
  texture.UnlockRect(level);
  // The fourth byte of an X8 texel carries no meaning in the texture, but ConvertFrameFormat
  // copies it as alpha when going to A8R8G8B8 or A8. Setting it to 255 makes such texels opaque.
  if (format == PixelFormat::X8R8G8B8) {
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
  }
  *out = std::move(frame);
  return true;
}

ImageResult<std::shared_ptr<Texture>> CreateTextureFromLevels(Device& device,
                                                              const std::vector<ImageFrame>& levels,
                                                              std::uint32_t usage, Format format,
                                                              Pool pool) {
  if (levels.empty()) return ImageError{"no texture levels"};
  // Unknown takes the format of level 0. Other levels are converted to it too, so the list may mix
  // formats as long as each can be converted.
  const PixelFormat target = format == Format::Unknown ? levels[0].format : ToPixelFormat(format);
  if (target == PixelFormat::Unknown) {
    return ImageError{"texture format " + std::to_string(static_cast<std::uint32_t>(format)) +
                      " cannot hold a picture"};
  }
  Result result = Result::Ok;
  // The level count is the list's length and only level 0's size is passed on, so the later frames
  // must follow the texture's own halving, as those from BuildMipChain do.
  std::shared_ptr<Texture> texture = device.CreateTexture(
      levels[0].width, levels[0].height, static_cast<std::uint32_t>(levels.size()), usage,
      ToDeviceFormat(target), pool, &result);
  if (!texture) {
    return ImageError{std::string("creating a ") + std::to_string(levels[0].width) + "x" +
                      std::to_string(levels[0].height) + " texture failed: " + ResultName(result)};
  }
  for (std::uint32_t i = 0; i < levels.size(); ++i) {
    ImageFrame converted;
    // If this or the upload fails, the function returns before handing out the texture, and the
    // shared pointer releases it half filled.
    if (!ConvertFrameFormat(levels[i], target, &converted)) {
      return ImageError{"cannot convert picture format " +
                        std::to_string(static_cast<std::uint32_t>(levels[i].format)) + " to " +
                        std::to_string(static_cast<std::uint32_t>(target))};
    }
    if (!Upload(*texture, i, converted)) {
      return ImageError{"writing texture level " + std::to_string(i) + " failed"};
    }
  }
  return texture;
}

std::shared_ptr<Texture> CreateTextureFromFileInMemoryEx(
    Device& device, std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t mipLevels, std::uint32_t usage, Format format, Pool pool, std::uint32_t filter,
    std::uint32_t mipFilter, D3DCOLOR colorKey, ImageInfo* info, std::string* error) {
  ImageResult<DecodedImage> image = DecodeImage(bytes);
  if (!image) {
    if (error) *error = image.error();
    return nullptr;
  }
  // Uses the first frame only and relies on a successful decode having at least one.
  auto texture = TextureFromFrame(device, image->frames[0], width, height, mipLevels, usage, format,
                                  pool, filter, mipFilter, colorKey);
  if (!texture) {
    if (error) *error = texture.error();
    return nullptr;
  }
  // Written only on success; after a failure the caller's info keeps its old contents.
  if (info) *info = InfoOf(image.value());
  return texture.value();
}

std::shared_ptr<Texture> CreateTextureFromFileEx(Device& device, const std::string& path,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t mipLevels, std::uint32_t usage,
                                                 Format format, Pool pool, std::uint32_t filter,
                                                 std::uint32_t mipFilter, D3DCOLOR colorKey,
                                                 ImageInfo* info, std::string* error) {
  constexpr std::streamoff kMaxFileBytes = std::streamoff{512} * 1024 * 1024;
  // Paths come from documents: opening a FIFO or a device would block or never
  // end, so only regular files (or links to them) are read.
  std::error_code status;
  // The overload with an error code does not throw. A missing file or a failed query gives false
  // as well and ends in the same message.
  if (!std::filesystem::is_regular_file(path, status)) {
    if (error) *error = "cannot open " + path + ": not a regular file";
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return nullptr;
  }
  // The stream was opened at its end, so the position is the file size; a failed query gives -1,
  // which the next test catches. The limit is applied before the buffer is allocated.
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileBytes) {
    if (error) *error = path + ": file too large for a picture";
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  // A file that became shorter since its size was taken makes the read fail, so a partly filled
  // buffer never reaches the decoder. An empty file passes here and is left to DecodeImage.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  return CreateTextureFromFileInMemoryEx(device, bytes, width, height, mipLevels, usage, format,
                                         pool, filter, mipFilter, colorKey, info, error);
}

ImageResult<AnimatedTextures> CreateTexturesFromAnimatedImage(
    Device& device, std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
    std::uint32_t mipLevels, std::uint32_t usage, Format format, Pool pool, std::uint32_t filter,
    std::uint32_t mipFilter, D3DCOLOR colorKey) {
  ImageResult<DecodedImage> image = DecodeImage(bytes);
  if (!image) return ImageError{image.error()};
  AnimatedTextures out;
  out.info = InfoOf(image.value());
  out.delays = image->delays;
  // All or nothing: one failing frame returns its error, and the textures made so far are released
  // along with out.
  for (const ImageFrame& frame : image->frames) {
    auto texture = TextureFromFrame(device, frame, width, height, mipLevels, usage, format, pool,
                                    filter, mipFilter, colorKey);
    if (!texture) return ImageError{texture.error()};
    out.frames.push_back(std::move(texture.value()));
  }
  return out;
}

Result LoadSurfaceFromSurface(Texture& dst, std::uint32_t dstLevel, Texture& src,
                              std::uint32_t srcLevel, std::uint32_t filter) {
  if (dstLevel >= dst.Levels() || srcLevel >= src.Levels()) return Result::InvalidCall;
  ImageFrame source;
  // The source level is copied out and unlocked before the destination is locked, so both levels
  // may belong to the same texture.
  if (!ReadTextureLevel(src, srcLevel, &source)) return Result::InvalidCall;
  const SurfaceDesc desc = dst.GetLevelDesc(dstLevel);
  const PixelFormat target = ToPixelFormat(desc.format);
  if (target == PixelFormat::Unknown) return Result::InvalidCall;
  // Convert first when the target has fewer channels (A8, L8), else resample first:
  // both orders give the same texels for the conversions that exist.
  ImageFrame converted;
  if (!ConvertFrameFormat(source, target, &converted)) return Result::InvalidCall;
  // The result has exactly the destination level's size, as Upload needs. The whole level is
  // overwritten, so with filter None the area outside the copied corner becomes zero instead of
  // keeping its old texels.
  const ImageFrame resampled = ResampleImage(converted, desc.width, desc.height, filter);
  return Upload(dst, dstLevel, resampled) ? Result::Ok : Result::InvalidCall;
}

}  // namespace vistrello::gfx

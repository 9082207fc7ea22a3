// Pictures from file bytes: BMP, PNG, JPEG, GIF (every frame, composited), TGA
// and DDS, decoded on the CPU into frames whose pixel layout matches the texture
// format they will be uploaded as. Outside input: every size is checked before
// anything is allocated, and a picture that cannot be decoded is an error value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vistrello::gfx {

// Pixel formats with their Direct3D 9 numbers (the same values gfx::Format uses).
// Decoded frames are only ever A8R8G8B8, X8R8G8B8, A8, L8, V8U8 or V16U16; the
// others appear as the source format of a file.
enum class PixelFormat : std::uint32_t {
  Unknown = 0,
  R8G8B8 = 20,
  A8R8G8B8 = 21,  // memory bytes B, G, R, A
  X8R8G8B8 = 22,  // memory bytes B, G, R, 255 (alpha is written as 255)
  R5G6B5 = 23,
  X1R5G5B5 = 24,
  A1R5G5B5 = 25,
  A4R4G4B4 = 26,
  A8 = 28,
  X4R4G4B4 = 30,
  A8B8G8R8 = 32,
  X8B8G8R8 = 33,
  P8 = 41,
  L8 = 50,
  A8L8 = 51,
  V8U8 = 60,  // signed bytes U, V
  Q8W8V8U8 = 63,
  V16U16 = 64,  // signed shorts U, V
  DXT1 = 0x31545844,
  DXT2 = 0x32545844,
  DXT3 = 0x33545844,
  DXT4 = 0x34545844,
  DXT5 = 0x35545844,
};

// Bytes per pixel of a decoded-frame format (0 for the others).
int FrameBytesPerPixel(PixelFormat f);

// D3DXIMAGE_FILEFORMAT values.
enum class ImageFileFormat : std::uint32_t { Bmp = 0, Jpg = 1, Tga = 2, Png = 3, Dds = 4 };
inline constexpr std::uint32_t kGifFileFormatValue = 0xFFFF;  // D3DX has no GIF code
enum class SourceKind { Bmp, Jpeg, Tga, Png, Dds, Gif };

struct ImageFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Unknown;
  std::vector<std::uint8_t> pixels;  // rows top first, tightly packed

  std::size_t Pitch() const { return std::size_t{width} * FrameBytesPerPixel(format); }
};

struct DecodedImage {
  std::vector<ImageFrame> frames;  // at least one
  std::vector<double> delays;      // seconds each frame shows (GIF); empty for stills
  std::uint32_t sourceWidth = 0;
  std::uint32_t sourceHeight = 0;
  PixelFormat sourceFormat = PixelFormat::Unknown;  // as D3DXIMAGE_INFO::Format reports it
  SourceKind kind = SourceKind::Bmp;
};

struct ImageError {
  std::string message;
};

// A value or an error message (std::expected is C++23).
template <class T>
class ImageResult {
 public:
  ImageResult(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  ImageResult(ImageError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, ImageError> v_;
};

struct DecodeLimits {
  std::uint32_t maxSide = 16384;                       // per dimension
  std::uint64_t maxTotalBytes = 256ull * 1024 * 1024;  // decoded pixels over all frames
};

// Decodes a whole picture. Errors read like "not a picture: unknown format" or
// "corrupt PNG: <reason>".
ImageResult<DecodedImage> DecodeImage(std::span<const std::uint8_t> bytes,
                                      const DecodeLimits& limits = {});

}  // namespace vistrello::gfx

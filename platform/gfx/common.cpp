// Format, FVF and result helpers shared by every backend, and PNG writing.
#include <cerrno>
#include <cstring>

#include "platform/gfx/device.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ASSERT(x) ((void)0)
#include <stb/stb_image_write.h>

namespace vistrello::gfx {

const char* ResultName(Result r) {
  switch (r) {
    case Result::Ok:
      return "Ok";
    case Result::DeviceLost:
      return "DeviceLost";
    case Result::DeviceNotReset:
      return "DeviceNotReset";
    case Result::InvalidCall:
      return "InvalidCall";
    case Result::OutOfMemory:
      return "OutOfMemory";
    case Result::OutOfVideoMemory:
      return "OutOfVideoMemory";
    case Result::NotAvailable:
      return "NotAvailable";
  }
  return "Unknown";
}

int BytesPerPixel(Format f) {
  switch (f) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::V16U16:
      return 4;
    case Format::V8U8:
      return 2;
    case Format::A8:
    case Format::L8:
      return 1;
    default:
      return 0;
  }
}

bool IsDepthFormat(Format f) {
  return f == Format::D16 || f == Format::D24S8 || f == Format::D24X8 || f == Format::D32;
}

std::uint32_t FvfVertexSize(std::uint32_t fvf) {
  std::uint32_t size = 0;
  switch (fvf & FVF::PositionMask) {
    case FVF::XYZ:
      size = 12;
      break;
    case FVF::XYZRHW:
    case FVF::XYZW:
      size = 16;
      break;
    case 0:
      break;
    default:
      return 0;
  }
  if (fvf & FVF::Normal) size += 12;
  if (fvf & FVF::PSize) size += 4;
  if (fvf & FVF::Diffuse) size += 4;
  if (fvf & FVF::Specular) size += 4;
  const std::uint32_t sets = (fvf & FVF::TexCountMask) >> FVF::TexCountShift;
  if (sets > 8) return 0;
  for (std::uint32_t i = 0; i < sets; ++i) {
    static constexpr std::uint32_t kFloats[4] = {2, 3, 4, 1};
    size += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
  }
  return size;
}

std::uint32_t FloatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float BitsFloat(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  const std::size_t expected =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != expected) {
    if (error) *error = "WritePng: image size does not match its pixel data";
    return false;
  }
  errno = 0;
  if (!stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(),
                      image.width * 4)) {
    // The system's reason the file could not be opened or written (callers name the file).
    const int code = errno;
    if (error) *error = code != 0 ? std::strerror(code) : "the PNG encoder failed";
    return false;
  }
  return true;
}

}  // namespace vistrello::gfx

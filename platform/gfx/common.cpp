// Format, FVF and result helpers shared by every backend, and PNG writing.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/gfx/device.h"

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
  // Reached when the value matches no enumerator, which a cast from a raw 32-bit code can produce.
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

// Adds up the elements present. XYZ | Diffuse | Tex1 gives 12 + 4 + 8 = 24; with TexCoordSize3(0)
// the set takes 12 bytes, so 28.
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
    // Other bit patterns under the mask, such as 0x006, make the whole code invalid, while no
    // position at all just adds nothing.
    default:
      return 0;
  }
  if (fvf & FVF::Normal) size += 12;
  if (fvf & FVF::PSize) size += 4;
  if (fvf & FVF::Diffuse) size += 4;
  if (fvf & FVF::Specular) size += 4;
  const std::uint32_t sets = (fvf & FVF::TexCountMask) >> FVF::TexCountShift;
  // The count field is four bits wide and can hold up to 15.
  if (sets > 8) return 0;
  for (std::uint32_t i = 0; i < sets; ++i) {
    static constexpr std::uint32_t kFloats[4] = {2, 3, 4, 1};
    // Each set has two bits from bit 16 up, and their value indexes the table.
    size += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
  }
  return size;
}

std::uint32_t FloatBits(float f) {
  std::uint32_t u;
  // Copying the bytes avoids the undefined behaviour of a pointer cast; 1.0f gives 0x3F800000.
  std::memcpy(&u, &f, 4);
  return u;
}

float BitsFloat(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

namespace {

// What the PNG callbacks need: the file, and why writing stopped.
struct PngSink {
  std::FILE* file = nullptr;
  int code = 0;              // errno of a failed write
  const char* message = "";  // libpng's own complaint
};

void WriteToFile(png_structp png, png_bytep data, std::size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, sink->file) != length) {
    sink->code = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

void FlushNothing(png_structp) {}

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->code == 0) sink->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The encoding itself, in a function of plain data only: libpng reports errors by
// longjmp, which must not cross anything with a destructor.
bool EncodeRows(PngSink& sink, const Image& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (png == nullptr) {
    sink.message = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    sink.message = "out of memory";
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, WriteToFile, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast rather than small: the rendered frames of the tool are encoded at the rate they
  // are drawn. One fixed filter and level, and no time chunk, so the same picture always
  // gives the same bytes. (Rendered pictures come out smaller this way than with the
  // adaptive filters at zlib's default level, at about a fifth of the time.)
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.rgba.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  const std::size_t expected =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != expected) {
    if (error) *error = "WritePng: image size does not match its pixel data";
    return false;
  }
  // The system's reason the file could not be opened or written (callers name the file).
  auto fail = [error](int code, const char* otherwise) {
    // (error_code's text, unlike strerror's, may be asked for by several threads at once)
    if (error) *error = code != 0 ? std::generic_category().message(code) : otherwise;
    return false;
  };
  PngSink sink;
  errno = 0;
  sink.file = std::fopen(path.c_str(), "wb");
  if (sink.file == nullptr) return fail(errno, "the file cannot be opened");
  const bool encoded = EncodeRows(sink, image);
  // Only a file of our own is taken away again, never a device or a pipe named as target.
  struct stat status {};
  const bool regular = fstat(fileno(sink.file), &status) == 0 && S_ISREG(status.st_mode);
  errno = 0;
  // Buffered bytes reach the disk here: a full disk may show only at the close.
  const bool closed = std::fclose(sink.file) == 0;
  const int closeCode = errno;
  if (!encoded || !closed) {
    if (regular) std::remove(path.c_str());
    if (!encoded && sink.code == 0) {
      if (error) *error = std::string("the PNG encoder failed: ") + sink.message;
      return false;
    }
    return fail(!encoded ? sink.code : closeCode, "the file cannot be closed");
  }
  return true;
}

}  // namespace vistrello::gfx

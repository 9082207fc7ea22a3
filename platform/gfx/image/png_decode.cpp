// PNG through libpng. libpng reports errors by longjmp, so everything between the
// setjmp and the last libpng call is plain data: no object with a destructor lives in
// a frame a longjmp could skip.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gfx/image/image_internal.h"

namespace vistrello::gfx::detail {
namespace {

struct PngReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  char message[200] = {};
};

void OnError(png_structp png, png_const_charp text) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "undecodable");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}  // damage libpng can read past is not an error

void OnRead(png_structp png, png_bytep out, std::size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->pos) png_error(png, "file truncated");
  std::memcpy(out, reader->data + reader->pos, length);
  reader->pos += length;
}

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int colorType = 0;
  bool transparency = false;  // a tRNS chunk
};

// Reads the header, sets up the conversion to B, G, R, A bytes and, once `pixels`
// has been sized by the caller's check, decodes into it. Returns false with the
// reason in reader.message.
bool ReadPng(PngReader& reader, const DecodeLimits& limits, PngHeader& header,
             std::vector<std::uint8_t>& pixels, std::string& tooLarge) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
  if (!png) {
    std::snprintf(reader.message, sizeof reader.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Set after the setjmp and read after a longjmp to it, hence volatile.
  png_bytep* volatile rows = nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    if (rows) png_free(png, rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, OnRead);
  // The size check is ours (after the header), so libpng's own ceiling must not come
  // first; no chunk can be longer than the file, and the ancillary chunks that hold
  // compressed text or profiles are not needed for the pixels.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, reader.size + 1);
  png_set_chunk_cache_max(png, 64);
  static constexpr png_byte kSkipped[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
  // Chunk checksums are not what makes pixels trustworthy; a file whose checksums
  // are off but whose data decodes is a picture, as it always was here.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);

  png_read_info(png, info);
  int bitDepth = 0, interlace = 0;
  png_get_IHDR(png, info, &header.width, &header.height, &bitDepth, &header.colorType, &interlace,
               nullptr, nullptr);
  header.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (!FitsLimits(header.width, header.height, limits)) {
    tooLarge = TooLargeMessage("PNG", header.width, header.height, limits);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }

  // 8-bit B, G, R, A whatever the file holds: palettes and low-depth greys expanded,
  // a transparent colour turned into alpha, 16-bit samples cut to their high byte,
  // grey copied to all three colours, opaque alpha added where the file has none.
  if (header.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (header.colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (header.transparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if (header.colorType == PNG_COLOR_TYPE_GRAY || header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{header.width} * 4) {
    png_error(png, "unexpected row layout after conversion");
  }

  pixels.resize(std::size_t{header.width} * header.height * 4);
  rows = static_cast<png_bytepp>(png_malloc(png, sizeof(png_bytep) * header.height));
  for (png_uint_32 y = 0; y < header.height; ++y) {
    rows[y] = pixels.data() + std::size_t{y} * header.width * 4;
  }
  png_read_image(png, rows);
  png_free(png, rows);
  rows = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

ImageResult<DecodedImage> DecodePng(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits) {
  PngReader reader;
  reader.data = bytes.data();
  reader.size = bytes.size();
  PngHeader header;
  std::vector<std::uint8_t> pixels;
  std::string tooLarge;
  if (!ReadPng(reader, limits, header, pixels, tooLarge)) {
    if (!tooLarge.empty()) return ImageError{tooLarge};
    return ImageError{std::string("corrupt PNG: ") + reader.message};
  }

  ImageFrame frame;
  frame.width = header.width;
  frame.height = header.height;
  frame.pixels = std::move(pixels);
  // Alpha whenever the file can make a texel transparent, used or not.
  const bool alphaChannel = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
  frame.format =
      alphaChannel || header.transparency ? PixelFormat::A8R8G8B8 : PixelFormat::X8R8G8B8;

  DecodedImage out;
  out.kind = SourceKind::Png;
  out.sourceWidth = frame.width;
  out.sourceHeight = frame.height;
  // What the file stores per pixel; a palette counts as colour, with alpha when it
  // has a transparency table.
  switch (header.colorType) {
    case PNG_COLOR_TYPE_GRAY:
      out.sourceFormat = PixelFormat::L8;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      out.sourceFormat = PixelFormat::A8L8;
      break;
    case PNG_COLOR_TYPE_RGB:
      out.sourceFormat = PixelFormat::R8G8B8;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      out.sourceFormat = header.transparency ? PixelFormat::A8R8G8B8 : PixelFormat::R8G8B8;
      break;
    default:
      out.sourceFormat = PixelFormat::A8R8G8B8;
      break;
  }
  out.frames.push_back(std::move(frame));
  return out;
}

}  // namespace vistrello::gfx::detail
